package android.content.pm;

/** Host stand-in: what the kit reads of a package. */
public class PackageInfo {
    public String packageName;
    /** Set when GET_SIGNATURES was asked for; empty for an unsigned package. */
    public Signature[] signatures;
}
