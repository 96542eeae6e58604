package com.velmor.securityjni.impl;

import android.content.Context;
import com.velmor.security.ProtocalEntry;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.tools.DataContext;

/** The security body: the sealed device-profile token. */
public class CImplSecurityBody extends KitComponent {
    public CImplSecurityBody(GlobalInit global) {
        super(global);
    }

    public native byte[] getSecBodyDataNative(byte[] payload, String version, ProtocalEntry entry,
            DataContext context, Context appContext) throws Exception;
}
