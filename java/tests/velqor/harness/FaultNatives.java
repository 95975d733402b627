package velqor.harness;

/**
 * The test-only natives of libvelqor_fault_natives.so (never shipped): each
 * call faults inside the native at the given place and must come back with
 * the native's failure reply instead of ending the JVM.
 */
final class FaultNatives {
    static final int IN_BODY = 0;
    static final int IN_NOEXCEPT = 1;
    static final int IN_DESTRUCTOR = 2;
    static final int IN_NEW_REPLY = 3;
    static final int IN_FAILURE_REPLY = 4;
    static final int NONE = 5;

    private FaultNatives() {}

    static native String Fault(int where);
}
