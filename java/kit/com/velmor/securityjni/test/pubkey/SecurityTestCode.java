package com.velmor.securityjni.test.pubkey;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.KitComponent;
import com.velmor.securityjni.tools.RetObject;

/** Diagnostics: answer with a RetObject and never throw. */
public class SecurityTestCode extends KitComponent {
    public SecurityTestCode(GlobalInit global) {
        super(global);
    }

    /** The record of the application-signature check, as hex text. */
    public native RetObject getPublicKeyStatic();

    /** The package public key, as upper-case hex text. */
    public native RetObject getPublicKeyParse();
}
