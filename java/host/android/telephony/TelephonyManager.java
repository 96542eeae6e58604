package android.telephony;

/** Host stand-in: the device and subscriber identifiers the host test sets. */
public class TelephonyManager {
    private final String deviceId;
    private final String subscriberId;

    public TelephonyManager(String deviceId, String subscriberId) {
        this.deviceId = deviceId;
        this.subscriberId = subscriberId;
    }

    public String getDeviceId() {
        return deviceId;
    }

    public String getSubscriberId() {
        return subscriberId;
    }
}
