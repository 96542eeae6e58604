package com.velmor.securityjni.impl;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.tools.DataContext;

/** The protected configuration: application keys, ttid, MMPid, extra data. */
public class CImplStaticData extends KitComponent {
    public CImplStaticData(GlobalInit global) {
        super(global);
    }

    public native byte[] getAppKeyByte(DataContext context) throws Exception;

    public native byte[] getTtidByte() throws Exception;

    public native byte[] getMMPidByte() throws Exception;

    public native byte[] getExtraDataByte(String name) throws Exception;
}
