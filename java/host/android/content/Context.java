package android.content;

import android.content.pm.PackageManager;
import android.content.res.AssetManager;

/** Host stand-in: the part of the platform's Context the kit touches. */
public abstract class Context {
    /** The only mode of getSharedPreferences: the app's own, private file. */
    public static final int MODE_PRIVATE = 0;

    public abstract String getPackageCodePath();

    public abstract String getPackageName();

    public abstract Context getApplicationContext();

    public abstract AssetManager getAssets();

    public abstract PackageManager getPackageManager();

    /** The app's preferences of that name, one object per name and process. */
    public abstract SharedPreferences getSharedPreferences(String name, int mode);
}
