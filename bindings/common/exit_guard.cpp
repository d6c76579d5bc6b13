// Linked into every extension module, which is linked with --wrap=__gxx_personality_v0:
// the unwinder asks a frame's personality routine before it runs any of the frame's
// destructors or handlers. Where the interpreter finalizes and ends a thread that was
// running Python code called from this module (the eval loop, NumPy, a call-back),
// the unwinding stops at the first of the module's frames and the thread waits
// forever there: no Python reference is dropped without the GIL, no noexcept frame
// ends the process, and no `catch (...)` swallows the unwinding.
#include <unwind.h>

#include "common/gil.hpp"

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception, _Unwind_Context* context);

_Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception, _Unwind_Context* context) {
    if ((actions & _UA_FORCE_UNWIND) && pyglue::ending()) pyglue::wait_forever();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"
