// The one way native code gives up the GIL and takes it back.
//
// While the interpreter finalizes, a thread that asks for the GIL is ended there
// (pthread_exit, before Python 3.14): the unwinding would run destructors that drop
// Python references without the GIL and end the process at the first noexcept
// frame. A thread of ours waits forever instead, as the interpreter's own threads do
// from 3.14 on; the process then exits with the status the program chose.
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

// What a thread does instead of taking the GIL of a finalizing interpreter.
[[noreturn]] inline void wait_forever() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs take(), which asks for the GIL; waits forever where the finalizing interpreter
// ends this thread instead (the finalizing thread itself takes the GIL as always).
template <class Take>
auto taken(Take take) noexcept {
    try {
        return take();
    } catch (const velqor::ForcedUnwind&) {
        wait_forever();
    }
}

// Releases the GIL for the scope (native work that touches no Python object).
class released {
public:
    released() : state_(PyEval_SaveThread()) {}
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
