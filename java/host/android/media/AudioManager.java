package android.media;

/**
 * Host stand-in: the stream volumes of the platform's audio service, held in
 * the object. Maxima are the platform's defaults unless a host test sets
 * others.
 */
public class AudioManager {
    public static final int STREAM_VOICE_CALL = 0;
    public static final int STREAM_SYSTEM = 1;
    public static final int STREAM_RING = 2;
    public static final int STREAM_MUSIC = 3;
    public static final int STREAM_ALARM = 4;

    private final int[] volume = {4, 5, 5, 11, 6};
    private final int[] max = {5, 7, 7, 15, 7};

    public int getStreamVolume(int streamType) {
        return volume[checked(streamType)];
    }

    public int getStreamMaxVolume(int streamType) {
        return max[checked(streamType)];
    }

    public void setStreamVolume(int streamType, int index, int flags) {
        int stream = checked(streamType);
        volume[stream] = Math.max(0, Math.min(index, max[stream]));
    }

    /** Host only: the maximum of a stream. */
    public void setStreamMaxVolume(int streamType, int index) {
        max[checked(streamType)] = index;
    }

    private static int checked(int streamType) {
        if (streamType < 0 || streamType > STREAM_ALARM) {
            throw new IllegalArgumentException("Bad stream type " + streamType);
        }
        return streamType;
    }
}
