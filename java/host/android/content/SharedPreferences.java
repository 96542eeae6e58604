package android.content;

import java.util.Map;

/**
 * Host stand-in: the part of the platform's preferences the kit touches,
 * string values under string keys. Changes are made through an
 * {@link Editor} and take effect together on {@link Editor#commit}.
 */
public interface SharedPreferences {
    /** The value under key, or defValue when there is none. */
    String getString(String key, String defValue);

    boolean contains(String key);

    /** A snapshot of every key and value. */
    Map<String, ?> getAll();

    Editor edit();

    /** A batch of changes; nothing is visible before commit or apply. */
    interface Editor {
        /** A null value removes the key, as on a device. */
        Editor putString(String key, String value);

        Editor remove(String key);

        Editor clear();

        /**
         * Makes the changes and writes them out; false when the write failed,
         * and then the host's preferences keep what they held before.
         */
        boolean commit();

        /** Makes the changes at once and writes them out in the background. */
        void apply();
    }
}
