package android.content.pm;

import java.util.Arrays;

/** Host stand-in: one signing certificate of a package, DER-encoded. */
public class Signature {
    private final byte[] signature;

    public Signature(byte[] signature) {
        this.signature = signature.clone();
    }

    public byte[] toByteArray() {
        return signature.clone();
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof Signature && Arrays.equals(signature, ((Signature) other).signature);
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(signature);
    }
}
