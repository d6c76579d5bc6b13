// The one way native code gives up the GIL and takes it back.
//
// While the interpreter finalizes, a thread that asks for the GIL is ended there
// (pthread_exit, before Python 3.14): the unwinding would run destructors that drop
// Python references without the GIL and end the process at the first noexcept
// frame. Once finalization is over, asking for the GIL builds a thread state for no
// interpreter and crashes. So a thread of ours that is not the one ending the
// interpreter never asks once it has begun to end: it waits forever instead, as the
// interpreter's own threads do from 3.14 on, and the process exits with the status
// the program chose.
#pragma once
#include <Python.h>

#include <chrono>
#include <thread>

#include "velqor/common.hpp"

namespace pyglue {

// True once the interpreter has begun to finalize.
inline bool finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// True once the interpreter has begun to end. Its own state says so from the moment
// its exit functions have run, before any thread state is deleted, and from then on
// only the thread ending it holds the GIL; the package's mark keeps it once seen, and
// the package's low-level exit function sets it before the runtime is torn down (a
// runtime torn down may read otherwise).
inline bool ending() noexcept {
    if (velqor::host_ending_marked()) return true;
    if (!finalizing()) return false;
    velqor::mark_host_ending();
    return true;
}

// What a thread does instead of taking the GIL of a finalizing interpreter.
[[noreturn]] inline void wait_forever() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Asked before a thread takes the GIL: waits forever where the interpreter has begun to
// end and this thread is not the one ending it.
inline void wait_if_ending() noexcept {
    if (ending() && !velqor::on_host_ending_thread()) wait_forever();
}

// Runs take(), which asks for the GIL; waits forever where the interpreter has begun to
// end, or ends this thread while it asks (the thread ending it takes the GIL as always).
template <class Take>
auto taken(Take take) noexcept {
    wait_if_ending();
    try {
        return take();
    } catch (const velqor::ForcedUnwind&) {
        wait_forever();
    }
}

// Releases the GIL for the scope (native work that touches no Python object).
class released {
public:
    released() {
        // Only the thread ending the interpreter holds the GIL while it ends.
        if (finalizing()) velqor::this_thread_ends_host();
        state_ = PyEval_SaveThread();
    }
    ~released() {
        PyThreadState* s = state_;
        taken([s] { PyEval_RestoreThread(s); });
    }
    released(const released&) = delete;
    released& operator=(const released&) = delete;

private:
    PyThreadState* state_;
};

// Holds the GIL for the scope, on a thread that runs without it (a call back into
// Python from native work).
class with_gil {
public:
    with_gil() : state_(taken([] { return PyGILState_Ensure(); })) {}
    ~with_gil() { PyGILState_Release(state_); }
    with_gil(const with_gil&) = delete;
    with_gil& operator=(const with_gil&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace pyglue
