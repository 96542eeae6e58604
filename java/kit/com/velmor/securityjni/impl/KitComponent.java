package com.velmor.securityjni.impl;

import com.velmor.securityjni.GlobalInit;

/**
 * Base of the classes that carry the library's native methods. The library
 * calls {@link #InitGlobalData} on the object of its first native call.
 */
public abstract class KitComponent {
    protected final GlobalInit global;

    protected KitComponent(GlobalInit global) {
        if (global == null) {
            throw new IllegalArgumentException("global");
        }
        this.global = global;
    }

    /** Hands the application's context to the library's InitData. */
    public void InitGlobalData() {
        global.InitGlobalData();
    }
}
