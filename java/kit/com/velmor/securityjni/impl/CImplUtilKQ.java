package com.velmor.securityjni.impl;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.tools.DataContext;

/** Encryption and decryption of app data with a secret of the store. */
public class CImplUtilKQ extends KitComponent {
    public CImplUtilKQ(GlobalInit global) {
        super(global);
    }

    public native byte[] PutN(byte[] plain, DataContext context) throws Exception;

    public native byte[] GetN(byte[] sealed, DataContext context) throws Exception;
}
