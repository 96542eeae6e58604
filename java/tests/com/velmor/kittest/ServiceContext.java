package com.velmor.kittest;

import android.content.Context;
import android.content.ContextWrapper;
import java.util.HashMap;
import java.util.Map;

/** A context that offers platform services by name, as a device's does. */
public class ServiceContext extends ContextWrapper {
    private final Map<String, Object> services = new HashMap<>();

    public ServiceContext(Context base) {
        super(base);
    }

    public ServiceContext with(String name, Object service) {
        services.put(name, service);
        return this;
    }

    public Object getSystemService(String name) {
        return services.get(name);
    }
}
