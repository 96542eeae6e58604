package android.content;

import android.content.pm.PackageManager;
import android.content.res.AssetManager;

/** Host stand-in: the part of the platform's Context the kit touches. */
public abstract class Context {
    public abstract String getPackageCodePath();

    public abstract String getPackageName();

    public abstract Context getApplicationContext();

    public abstract AssetManager getAssets();

    public abstract PackageManager getPackageManager();
}
