package com.velmor.securityjni.impl;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.tools.DataContext;

/** The mixed signature over a numeric input. */
public class CImplSecurityCheck extends KitComponent {
    public CImplSecurityCheck(GlobalInit global) {
        super(global);
    }

    public native String getCheckSignatureNative(String input, DataContext context) throws Exception;
}
