package com.velmor.security.morvane.util;

import android.content.Context;
import android.os.Build;
import android.telephony.TelephonyManager;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.util.Locale;

/**
 * Device texts for native components. The static methods' names and
 * signatures are fixed: co-loaded native code calls them through JNI.
 *
 * The build facts come from android.os.Build (the firmware version is the
 * incremental build number); the identifiers from the telephony service
 * (null without one, or without the permission); the hardware address is
 * that of wlan0, else eth0, as "xx:xx:xx:xx:xx:xx" (null when neither has
 * one). No method throws.
 */
public final class DeviceInfoUtil {
    private DeviceInfoUtil() {
    }

    public static String getBoard() {
        return Build.BOARD;
    }

    public static String getBrand() {
        return Build.BRAND;
    }

    public static String getDevice() {
        return Build.DEVICE;
    }

    public static String getDisplay() {
        return Build.DISPLAY;
    }

    public static String getFirmwareVersion() {
        return Build.VERSION.INCREMENTAL;
    }

    public static String getIMEI(Context context) {
        TelephonyManager phone = telephony(context);
        try {
            return phone == null ? null : phone.getDeviceId();
        } catch (RuntimeException e) {
            return null;
        }
    }

    public static String getIMSI(Context context) {
        TelephonyManager phone = telephony(context);
        try {
            return phone == null ? null : phone.getSubscriberId();
        } catch (RuntimeException e) {
            return null;
        }
    }

    public static String getLocale() {
        return Locale.getDefault().toString();
    }

    public static String getMACAddress(Context context) {
        for (String name : new String[] {"wlan0", "eth0"}) {
            String address = hardwareAddress(name);
            if (address != null) {
                return address;
            }
        }
        return null;
    }

    public static String getManufacturer() {
        return Build.MANUFACTURER;
    }

    public static String getModel() {
        return Build.MODEL;
    }

    public static String getProduct() {
        return Build.PRODUCT;
    }

    public static String getRelease() {
        return Build.VERSION.RELEASE;
    }

    public static String getSDKVersion() {
        return Build.VERSION.SDK;
    }

    public static String getTags() {
        return Build.TAGS;
    }

    private static TelephonyManager telephony(Context context) {
        return SystemServices.get(context, SystemServices.TELEPHONY_SERVICE, TelephonyManager.class);
    }

    static String hardwareAddress(String interfaceName) {
        try {
            NetworkInterface network = NetworkInterface.getByName(interfaceName);
            byte[] bytes = network == null ? null : network.getHardwareAddress();
            if (bytes == null || bytes.length == 0) {
                return null;
            }
            StringBuilder text = new StringBuilder();
            for (byte b : bytes) {
                if (text.length() > 0) {
                    text.append(':');
                }
                text.append(String.format(Locale.ROOT, "%02x", b & 0xFF));
            }
            return text.toString();
        } catch (SocketException | RuntimeException e) {
            return null;
        }
    }
}
