package com.velmor.securityjni.impl;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.tools.DataContext;

/** Request signatures made with the secrets, which stay in the library. */
public class CImplSecretUtil extends KitComponent {
    public CImplSecretUtil(GlobalInit global) {
        super(global);
    }

    public native String getSignNative(byte[] first, byte[] second, DataContext context) throws Exception;

    public native String getZubToken(byte[] data, String key, DataContext context) throws Exception;

    public native byte[] getZubSignByte(byte[] data, DataContext context) throws Exception;

    public native byte[] getExternalSignByte(byte[] data, DataContext context) throws Exception;
}
