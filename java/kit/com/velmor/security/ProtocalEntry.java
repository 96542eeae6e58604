package com.velmor.security;

/** The cipher suite word and the version text of the security body. */
public class ProtocalEntry {
    public int ep;
    public String v;

    public ProtocalEntry() {
    }

    public ProtocalEntry(int ep, String v) {
        this.ep = ep;
        this.v = v;
    }
}
