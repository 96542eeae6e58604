// How a failed ErrorRecord reaches the Java side.
#ifndef VRAXEG_JNI_EXCEPTIONS_H_
#define VRAXEG_JNI_EXCEPTIONS_H_

#include <jni.h>

#include "vraxeg/error_record.h"
#include "vraxeg/jni_bridge.h"

namespace vraxeg {

// ClearPendingException is CE_process: clears a pending exception, then
// runs callback when given. True when one was pending.
bool ClearPendingException(JNIEnv* env, VoExceptionCallback callback = nullptr);

// ThrowErrorRecord is CE_processThrowNew: leaves a java.lang.Exception with
// the record's error text pending. False (nothing raised) for a null env or
// record, code 0, or when the exception class cannot be found.
bool ThrowErrorRecord(JNIEnv* env, const ErrorRecord* record);

// ReportToJava hands the record's error text to the kit's proxy
// (PellowenUpload("SecurityException", "INIT", text, "1.1.0")) without
// raising anything; a missing proxy reports nothing. No exception is left
// pending either way.
void ReportToJava(JNIEnv* env, const ErrorRecord* record);

}  // namespace vraxeg

#endif  // VRAXEG_JNI_EXCEPTIONS_H_
