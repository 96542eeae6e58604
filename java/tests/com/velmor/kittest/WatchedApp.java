package com.velmor.kittest;

import android.content.pm.PackageManager;
import android.content.res.AssetManager;
import com.velmor.host.PackageFileContext;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * An app installed from one package whose base context counts the calls
 * only the library's fallback routes make: the PackageManager (the Java
 * key route) and the AssetManager (the asset image reader). The library
 * may be shown another file as the package's code path than the one the
 * PackageManager reads, so that its own key read fails as it does for a
 * package it cannot read a signer from.
 */
final class WatchedApp extends PackageFileContext {
    final AtomicInteger packageManagerCalls = new AtomicInteger();
    final AtomicInteger assetCalls = new AtomicInteger();
    private final String codePath;

    WatchedApp(Path installed, Path codePath) {
        super(installed.toString(), TestPackages.PACKAGE_NAME);
        this.codePath = codePath.toString();
    }

    WatchedApp(Path installed) {
        this(installed, installed);
    }

    @Override
    public String getPackageCodePath() {
        return codePath;
    }

    @Override
    public PackageManager getPackageManager() {
        packageManagerCalls.incrementAndGet();
        return super.getPackageManager();
    }

    @Override
    public AssetManager getAssets() {
        assetCalls.incrementAndGet();
        return super.getAssets();
    }
}
