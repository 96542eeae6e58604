package com.velmor.security.morvane.util;

import android.content.Context;
import android.media.AudioManager;
import android.os.Environment;
import android.os.StatFs;

/**
 * Memory and volume figures for the security body. The library calls these
 * static methods through JNI; their names and signatures are fixed.
 *
 * Memory sizes are in MiB (whole mebibytes, rounded down) of the file system
 * that holds the data directory; -1 when it cannot be read. Volumes are the
 * audio service's stream indexes; -1 when the Context has no audio service.
 * No method throws.
 */
public final class MediaInfoUtil {
    private static final int MIB_SHIFT = 20;

    private MediaInfoUtil() {
    }

    public static int getAvailableInternalMemorySize() {
        try {
            return toMib(new StatFs(Environment.getDataDirectory().getPath()).getAvailableBytes());
        } catch (RuntimeException e) {
            return -1;
        }
    }

    public static int getTotalInternalMemorySize() {
        try {
            return toMib(new StatFs(Environment.getDataDirectory().getPath()).getTotalBytes());
        } catch (RuntimeException e) {
            return -1;
        }
    }

    public static int getCurrentAlarmVolume(Context context) {
        return volume(context, AudioManager.STREAM_ALARM, false);
    }

    public static int getCurrentCallVolume(Context context) {
        return volume(context, AudioManager.STREAM_VOICE_CALL, false);
    }

    public static int getCurrentMusicVolume(Context context) {
        return volume(context, AudioManager.STREAM_MUSIC, false);
    }

    public static int getCurrentRingVolume(Context context) {
        return volume(context, AudioManager.STREAM_RING, false);
    }

    public static int getCurrentSystemVolume(Context context) {
        return volume(context, AudioManager.STREAM_SYSTEM, false);
    }

    public static int getMaxAlarmVolume(Context context) {
        return volume(context, AudioManager.STREAM_ALARM, true);
    }

    public static int getMaxCallVolume(Context context) {
        return volume(context, AudioManager.STREAM_VOICE_CALL, true);
    }

    public static int getMaxMusicVolume(Context context) {
        return volume(context, AudioManager.STREAM_MUSIC, true);
    }

    public static int getMaxRingVolume(Context context) {
        return volume(context, AudioManager.STREAM_RING, true);
    }

    public static int getMaxSystemVolume(Context context) {
        return volume(context, AudioManager.STREAM_SYSTEM, true);
    }

    /**
     * The volumes as "alarm=c/m;call=c/m;music=c/m;ring=c/m;system=c/m"
     * (current/maximum), or null without an audio service.
     */
    public static String getDisplayInfo(Context context) {
        AudioManager audio = SystemServices.get(context, SystemServices.AUDIO_SERVICE, AudioManager.class);
        if (audio == null) {
            return null;
        }
        return "alarm=" + getCurrentAlarmVolume(context) + "/" + getMaxAlarmVolume(context)
                + ";call=" + getCurrentCallVolume(context) + "/" + getMaxCallVolume(context)
                + ";music=" + getCurrentMusicVolume(context) + "/" + getMaxMusicVolume(context)
                + ";ring=" + getCurrentRingVolume(context) + "/" + getMaxRingVolume(context)
                + ";system=" + getCurrentSystemVolume(context) + "/" + getMaxSystemVolume(context);
    }

    private static int toMib(long bytes) {
        long mib = bytes >> MIB_SHIFT;
        return mib > Integer.MAX_VALUE ? Integer.MAX_VALUE : (int) mib;
    }

    private static int volume(Context context, int stream, boolean maximum) {
        AudioManager audio = SystemServices.get(context, SystemServices.AUDIO_SERVICE, AudioManager.class);
        if (audio == null) {
            return -1;
        }
        try {
            return maximum ? audio.getStreamMaxVolume(stream) : audio.getStreamVolume(stream);
        } catch (RuntimeException e) {
            return -1;
        }
    }
}
