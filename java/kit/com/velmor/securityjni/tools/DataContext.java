package com.velmor.securityjni.tools;

/** Which key or secret an operation uses, and how it signs. */
public class DataContext {
    /** Application key number; -1 means the first. */
    public int index;
    public int category;
    public int type;
    /** A byte array (extra-data name or application key text), or null. */
    public Object extData;

    public DataContext() {
        this(-1, 0, 0, null);
    }

    public DataContext(int index, int category, int type, byte[] extData) {
        this.index = index;
        this.category = category;
        this.type = type;
        this.extData = extData;
    }
}
