package com.velmor.security.morvane.util;

import android.content.Context;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * The platform services of a Context, looked up by name so that the kit
 * also builds against the host stand-ins, whose Context has no services.
 */
final class SystemServices {
    static final String AUDIO_SERVICE = "audio";
    static final String TELEPHONY_SERVICE = "phone";

    private SystemServices() {
    }

    /** The named service of context as type, or null when it has none. */
    static <T> T get(Context context, String name, Class<T> type) {
        if (context == null) {
            return null;
        }
        try {
            Method method = context.getClass().getMethod("getSystemService", String.class);
            Object service = method.invoke(context, name);
            return type.isInstance(service) ? type.cast(service) : null;
        } catch (NoSuchMethodException | IllegalAccessException | InvocationTargetException
                | RuntimeException e) {
            return null;
        }
    }
}
