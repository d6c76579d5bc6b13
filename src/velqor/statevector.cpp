/*
 * Manages the amplitude buffer of a 2^n-amplitude state and applies gates and readouts to it.
 * Before any state is allocated, its size is checked against the memory left. That budget is the
 * smallest of MemAvailable, every limited memory cgroup level and the address-space limit. One
 * freed buffer may be kept by the deleter and handed back by allocate() for the next state of the
 * same rounded size, under a mutex. Block operations (oracles, QFT, constant adds, permutations)
 * use BlockLayout: each block of amplitudes is gathered into scratch, transformed, and scattered
 * back. Other gates go to kernels, and reductions (inner products, matrix elements, probabilities,
 * projection) split the index range over threads.
 */
#include "statevector.hpp"
#include "adders.hpp"
#include "complex_simd.hpp"
#include "errors.hpp"
#include "gates.hpp"
#include "reductions.hpp"
#include "vec4.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <sstream>
#include <string>
#include <pthread.h>
#include <utility>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velqor {

namespace {

// Inserts a zero bit at position q of i.
inline index_t insert_zero(index_t i, int q) {
    // low keeps the bits below q, and the rest moves up one place so bit q is zero. Example:
    // i=0b101, q=1 gives low=1 and (5>>1)<<2=8, so 9=0b1001.
    const index_t low = i & (bit(q) - 1);
    return ((i >> q) << (q + 1)) | low;
}

// Inserts zero bits at the (ascending) positions of sorted.
inline index_t insert_zeros(index_t i, const int* sorted, int k) {
    // Positions must ascend: each insertion shifts the higher bits, so later positions then name
    // bits of the final index. Example: sorted {0,2}, i=1 gives 2 after position 0 and 2 after
    // position 2, with bits 0 and 2 clear.
    for (int j = 0; j < k; ++j) i = insert_zero(i, sorted[j]);
    return i;
}

// Blocks of the 2^m amplitudes over `reg` (reg[0] least significant) whose controls
// (cmask) are all 1: block i holds entry r at base(i) | offs[r], for i < outer.
struct BlockLayout {
    // Holds reg and the control qubits. base() inserts zeros at all of them, so a block's index i
    // ranges only over the free qubits.
    std::vector<int> sorted;    // block and control qubits, ascending
    std::vector<index_t> offs;  // offset of entry r
    // outer is the number of blocks: 2^n divided by 2^(sorted.size()).
    index_t cmask = 0, outer = 0;
    index_t base(index_t i) const { return insert_zeros(i, sorted.data(), int(sorted.size())) | cmask; }
};

// Example: reg={3,1}, cmask=0, n=4 gives sorted {1,3}, offs {0,8,2,10} (reg[0] is the low bit of
// r) and outer=16>>2=4.
BlockLayout block_layout(const std::vector<int>& reg, index_t cmask, int n) {
    BlockLayout L;
    L.cmask = cmask;
    L.sorted = reg;
    for (int q = 0; q < n; ++q)
        if (cmask & bit(q)) L.sorted.push_back(q);
    std::sort(L.sorted.begin(), L.sorted.end());
    const index_t dim = bit(int(reg.size()));
    L.offs.assign(dim, 0);
    for (index_t r = 0; r < dim; ++r)
        for (std::size_t j = 0; j < reg.size(); ++j)
            if (r & bit(int(j))) L.offs[r] |= bit(reg[j]);
    // Every qubit in sorted is fixed within a block, so the free index has n minus that many bits.
    L.outer = (index_t(1) << n) >> L.sorted.size();
    return L;
}

std::size_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    // When sysconf cannot tell, 2^34 bytes is assumed.
    if (pages <= 0 || page <= 0) return std::size_t(1) << 34;
    return std::size_t(pages) * std::size_t(page);
}

// In-place radix-2 transform of length 2^m: out[y] = sum_r in[r] e^{sign 2 pi i r y / 2^m} / sqrt(2^m).
void fourier(cplx* a, int m, int sign) {
    const index_t len = bit(m);
    // Bit-reversal reordering: j is kept as the bit reversal of i by adding 1 from the top bit
    // down. Entries are swapped once, when i<j.
    for (index_t i = 1, j = 0; i < len; ++i) {
        index_t b = len >> 1;
        for (; j & b; b >>= 1) j ^= b;
        j ^= b;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Butterfly passes, with the span doubling each pass. The twiddle for k is e^{sign i pi
    // k/half}, and each pair becomes (u+v, u-v).
    for (index_t half = 1; half < len; half <<= 1) {
        const double ang = sign * M_PI / double(half);
        for (index_t start = 0; start < len; start += 2 * half)
            for (index_t k = 0; k < half; ++k) {
                const cplx w = std::polar(1.0, ang * double(k));
                const cplx u = a[start + k], v = a[start + k + half] * w;
                a[start + k] = u + v;
                a[start + k + half] = u - v;
            }
    }
    // Scaling by 1/sqrt(len) makes the transform unitary, so sign=-1 undoes sign=+1.
    const double s = 1.0 / std::sqrt(double(len));
    for (index_t i = 0; i < len; ++i) a[i] *= s;
}

}  // namespace

namespace {

// True only for an exact comma-separated item. Example: "cpu,memory" checks "cpu", then "memory"
// and matches, while "memory_x" would not. An empty list compares "" and gives false.
bool has_word(const std::string& list, const std::string& word) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = list.find(',', at);
        if (list.compare(at, end == std::string::npos ? std::string::npos : end - at, word) == 0) return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

// The first number in a file; false when it is missing or holds none ("max").
bool read_number(const std::string& path, double& v) {
    std::ifstream in(path);
    // A text value such as "max" fails the extraction, so unlimited v2 levels are skipped by the
    // caller.
    return bool(in >> v);
}

// Pages of file data in a cgroup's memory, which the kernel reclaims before its limit is hit.
double file_pages(const std::string& stat, bool v2) {
    std::ifstream in(stat);
    std::string key;
    double v = 0, sum = 0;
    // v1 reports the hierarchical totals under total_ names, and v2 under the plain names. Both
    // active and inactive file pages are summed.
    while (in >> key >> v)
        if (key == (v2 ? "active_file" : "total_active_file") || key == (v2 ? "inactive_file" : "total_inactive_file"))
            sum += v;
    return sum;
}

// One folder to read limits from; v2 chooses the file names (memory.max or memory.limit_in_bytes,
// and so on).
struct CgroupDir {
    std::string path;
    bool v2;
};

// The folders of the process's memory cgroups (v2, or the memory hierarchy of v1), each
// followed by those above it up to where the hierarchy is mounted.
std::vector<CgroupDir> cgroup_dirs(const std::string& root) {
    // Each /proc/self/cgroup line is id:controllers:path. The v2 line has an empty controllers
    // field, and a v1 line lists its controllers.
    std::string paths[2];  // v1, v2: the process's cgroup below the hierarchy's root
    std::ifstream cg(root + "/proc/self/cgroup");
    for (std::string line; std::getline(cg, line);) {
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        if (controllers.empty())
            paths[1] = line.substr(b + 1);
        else if (has_word(controllers, "memory"))
            paths[0] = line.substr(b + 1);
    }
    std::vector<CgroupDir> dirs;
    std::ifstream mounts(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // id parent device root mount-point options ... - type source super-options
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, device, mount_root, point, type, source, options;
        head >> id >> parent >> device >> mount_root >> point;
        tail >> type >> source >> options;
        const bool v2 = type == "cgroup2";
        // Only cgroup2 mounts and v1 cgroup mounts whose options include memory are used.
        if (!v2 && !(type == "cgroup" && has_word(options, "memory"))) continue;
        // The bool v2 indexes paths: 0 for the v1 memory path, 1 for v2.
        std::string rel = paths[v2];
        if (rel.empty()) continue;
        // When a mount shows only a subtree (its root is not "/"), that prefix is stripped so the
        // path is relative to the mount point.
        if (mount_root != "/" && rel.compare(0, mount_root.size(), mount_root) == 0) rel.erase(0, mount_root.size());
        // root prefixes every path read, so the same walk runs on a folder laid out like /.
        const std::string top = root + point;
        std::string dir = top + rel;
        while (dir.size() > top.size() && dir.back() == '/') dir.pop_back();
        // Walks up one component at a time and includes top. Example: top "/sys/fs/cgroup" and rel
        // "/a/b" give .../a/b, then .../a, then /sys/fs/cgroup.
        for (;;) {
            dirs.push_back({dir, v2});
            if (dir.size() <= top.size()) break;
            dir.erase(dir.rfind('/'));
        }
    }
    return dirs;
}

// Takes the minimum over every limited level of limit - usage + reclaimable file pages, floored at
// 0. Example: limit 8 GiB, used 6 GiB and 1 GiB of file pages give 3 GiB. With no limited level it
// is HUGE_VAL.
double cgroup_left(const std::vector<CgroupDir>& dirs) {
    double least = HUGE_VAL;
    for (const auto& d : dirs) {
        double limit = 0, used = 0;
        if (!read_number(d.path + (d.v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit)) continue;
        // v1 writes a huge number when unlimited, so any value from 2^62 on is treated as no
        // limit.
        if (limit >= std::ldexp(1.0, 62)) continue;  // v1's "no limit"
        if (!read_number(d.path + (d.v2 ? "/memory.current" : "/memory.usage_in_bytes"), used)) continue;
        least = std::min(least, std::max(0.0, limit - used + file_pages(d.path + "/memory.stat", d.v2)));
    }
    return least;
}

}  // namespace

// Reads below the given root, with no caching, unlike available_memory().
double cgroup_memory_left(const std::string& root) { return cgroup_left(cgroup_dirs(root)); }

std::size_t available_memory() {
    // The physical size stands in when /proc/meminfo has no MemAvailable line.
    std::size_t have = physical_memory();
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    unsigned long long kb = 0;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") {
            // MemAvailable is given in kB.
            have = std::size_t(kb) * 1024;
            break;
        }
    // A memory cgroup's limit (a container's) is not seen in /proc/meminfo. Never
    // freed: a run may still check its memory on another thread while the process exits.
    static const std::vector<CgroupDir>& cgroups = *new std::vector<CgroupDir>(cgroup_dirs(""));
    // The folders are found once per process, but their limits and usage are read on every call.
    const double in_cgroup = cgroup_left(cgroups);
    // HUGE_VAL (no cgroup limit) never passes this test, so have stays as it is.
    if (in_cgroup < double(have)) have = std::size_t(in_cgroup);
    // An address-space limit (ulimit -v) leaves only what the process has not mapped yet.
    return std::min(have, address_space_left());
}

// SIZE_MAX when no address-space limit is set or it cannot be read. The first statm field is the
// process's mapped size in pages. The result is 0 once mapping has reached the limit.
std::size_t address_space_left() {
    struct rlimit lim;
    const long page = sysconf(_SC_PAGE_SIZE);
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || page <= 0) return SIZE_MAX;
    std::ifstream statm("/proc/self/statm");
    unsigned long long mapped = 0;
    statm >> mapped;
    const std::size_t used = std::size_t(mapped) * std::size_t(page);
    return lim.rlim_cur > used ? std::size_t(lim.rlim_cur) - used : 0;
}

std::string byte_count(double bytes) {
    char buf[400];
    // %.0f prints a double with no exponent. 400 chars hold even the largest double's more than
    // 300 digits.
    std::snprintf(buf, sizeof buf, "%.0f", bytes);
    return buf;
}

// Gives the exact decimal of 2^e for e up to 256 by doubling a little-endian digit string, and
// "2^e" beyond that. Example: e=4 doubles 1 to 2, 4, 8, then "61", reversed to "16". For e<=0 it
// gives "1".
std::string pow2_count(long long e) {
    if (e > 256) return "2^" + std::to_string(e);
    std::string d = "1";  // little-endian digits
    for (long long i = 0; i < e; ++i) {
        int carry = 0;
        for (char& c : d) {
            const int v = (c - '0') * 2 + carry;
            c = char('0' + v % 10);
            carry = v / 10;
        }
        if (carry) d.push_back(char('0' + carry));
    }
    return std::string(d.rbegin(), d.rend());
}

// Requests up to this size (16 MiB, at most 1/256 of the memory) are granted
// without reading /proc/meminfo, unless an address-space limit is set: a run of a
// small state would otherwise read it several times.
bool surely_fits(double bytes) {
    // Computed once: the smaller of 16 MiB and 1/256 of physical memory.
    static const double small = std::min(std::ldexp(1.0, 24), double(physical_memory()) / 256);
    // Written as !(<=) so a NaN size also goes to the full check.
    if (!(bytes <= small)) return false;
    struct rlimit lim;
    // Any address-space limit sends even small requests to the full check, since mapped memory
    // counts against it.
    return getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY;
}

namespace {
// One freed buffer of at least 64 KiB is kept for the next state of the same
// size, so simulations in a loop do not fault their pages in again and again nor
// have the allocator trim and regrow its heap (only while another buffer of its size
// would fit beside it). A memory check that needs its room frees it.
std::mutex g_spare_mu;
// g_spare and g_spare_bytes are read and written only under g_spare_mu. g_spare_bytes is the
// rounded size from buffer_bytes().
void* g_spare = nullptr;
std::size_t g_spare_bytes = 0;
// A fork waits for the lock, so the child finds the buffer and its size as one.
[[maybe_unused]] const int g_spare_at_fork = pthread_atfork([] { g_spare_mu.lock(); }, [] { g_spare_mu.unlock(); },
                                                            [] { g_spare_mu.unlock(); });
constexpr std::size_t kHuge = std::size_t(1) << 21;
constexpr std::size_t kMinSpare = std::size_t(1) << 16;

std::size_t spare_cap() {
    // Computed once: a spare is at most 1/16 of physical memory and at most 1 GiB.
    static const std::size_t cap = std::min(physical_memory() / 16, std::size_t(1) << 30);
    return cap;
}

// Large states sit on 2 MiB pages where the system allows: far fewer page faults.
std::size_t buffer_align(std::size_t bytes) { return bytes >= kHuge ? kHuge : 64; }
// Rounds up to the alignment, as aligned_alloc needs a size that is a multiple of it. Example: 3
// MiB becomes 4 MiB, and 100 bytes becomes 128.
std::size_t buffer_bytes(std::size_t bytes) {
    const std::size_t align = buffer_align(bytes);
    return (bytes + align - 1) / align * align;
}

// Frees the spare buffer; false when there was none.
bool free_spare() {
    void* p;
    {
        std::lock_guard<std::mutex> lock(g_spare_mu);
        // The pointer is taken out under the lock but freed after it, so other threads do not wait
        // on free and trim.
        p = std::exchange(g_spare, nullptr);
        g_spare_bytes = 0;
    }
    if (!p) return false;
    std::free(p);
    // A buffer below the allocator's mmap threshold went back to its heap: returned
    // to the system where it can be.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return true;
}
}  // namespace

// Returns the spare's size only when it matches the rounded size an n-qubit state would take, else
// 0. n outside 0..50 (the range state_bytes_checked accepts) gives 0.
std::size_t reusable_bytes(long long n) {
    if (n < 0 || n > 50) return 0;
    const std::size_t rounded = buffer_bytes(sizeof(cplx) << n);
    std::lock_guard<std::mutex> lock(g_spare_mu);
    return g_spare && g_spare_bytes == rounded ? rounded : 0;
}

double room_for(double bytes, double reused) {
    // The spare buffer is mapped and written: every estimate counts it as taken, once.
    const double have = double(available_memory()) + reused;
    // Only when the request misses and the spare was not counted as reused is it freed and the
    // estimate read again. Freeing a counted spare would add nothing.
    if (!(bytes <= have) && reused == 0 && free_spare()) return double(available_memory());
    return have;
}

void bytes_checked(double bytes, const std::string& what, double reused) {
    if (surely_fits(bytes)) return;
    const double have = room_for(bytes, reused);
    // The error carries what was asked for, the bytes needed and the bytes found.
    if (!(bytes <= have)) raise(Err::BytesTooLarge, {what, byte_count(bytes), byte_count(have)});
}

std::size_t state_bytes_checked(long long n) {
    if (n < 0) raise(Err::StateNegativeQubits);
    if (n > 50)
        raise(Err::StateTooLarge, {n, pow2_count(n + 4)});
    const std::size_t bytes = sizeof(cplx) << n;
    if (!surely_fits(double(bytes)))
        bytes_checked(double(bytes), message(Err::StateWhat, {n}), double(reusable_bytes(n)));
    return bytes;
}

namespace {
// A freed buffer is kept only while another of its size would still fit beside it:
// under a tight limit it would take the room other allocations need.
bool room_beside(std::size_t bytes) noexcept {
    // available_memory() can throw (file streams, allocation), and the deleter must not: any
    // failure simply frees the buffer.
    try {
        return surely_fits(double(bytes)) || double(available_memory()) >= double(bytes);
    } catch (...) {
        return false;
    }
}
}  // namespace

void StateVector::Free::operator()(cplx* p) const {
    // bytes is the rounded size recorded at allocation. Buffers below 64 KiB or above spare_cap()
    // are freed at once.
    if (p && bytes >= kMinSpare && bytes <= spare_cap() && room_beside(bytes)) {
        std::lock_guard<std::mutex> lock(g_spare_mu);
        // At most one spare exists: a previous one is freed here, still under the lock.
        std::free(g_spare);
        g_spare = p;
        g_spare_bytes = bytes;
        return;
    }
    std::free(p);
}

// Order: size check, then the spare of the same rounded size, then a fresh aligned block. On
// failure the spare is freed and the allocation tried once more, and AllocFailed is raised if that
// also fails.
std::unique_ptr<cplx[], StateVector::Free> StateVector::allocate(int n) {
    const std::size_t bytes = state_bytes_checked(n);
    const std::size_t align = buffer_align(bytes), rounded = buffer_bytes(bytes);
    {
        std::lock_guard<std::mutex> lock(g_spare_mu);
        if (g_spare && g_spare_bytes == rounded) {
            void* p = g_spare;
            g_spare = nullptr;
            // The reused buffer keeps its old amplitudes, like fresh memory. The constructors
            // decide what gets written.
            return std::unique_ptr<cplx[], Free>(static_cast<cplx*>(p), Free{rounded});
        }
    }
    void* p = std::aligned_alloc(align, rounded);
    if (!p && free_spare()) p = std::aligned_alloc(align, rounded);
    if (!p) raise(Err::AllocFailed, {bytes, n});
#ifdef MADV_HUGEPAGE
    // Only 2 MiB-aligned buffers (from 2 MiB up) are offered to huge pages, and a refusal is
    // ignored.
    if (align == kHuge) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return std::unique_ptr<cplx[], Free>(static_cast<cplx*>(p), Free{rounded});
}

StateVector::StateVector(int n, const EngineOptions& opt) : n_(n), amp_(allocate(n)), opt_(opt) {
    opt_.check();
    set_zero_state();
}

// Unset leaves the amplitudes as allocated, for a caller that writes all of them.
StateVector::StateVector(int n, const EngineOptions& opt, Unset) : n_(n), amp_(allocate(n)), opt_(opt) {
    opt_.check();
}

StateVector::StateVector(int n, const EngineOptions& opt, ZeroPending)
    : n_(n), amp_(allocate(n)), opt_(opt), zeros_(Zeros::unwritten_start()) {
    opt_.check();
}

// Copies every amplitude. zeros_ starts default, tracking nothing pending.
StateVector::StateVector(const StateVector& o) : n_(o.n_), amp_(allocate(o.n_)), opt_(o.opt_) {
    std::copy(o.data(), o.data() + o.size(), data());
}

StateVector::StateVector(StateVector&& o) noexcept
    : n_(o.n_), amp_(std::move(o.amp_)), opt_(o.opt_), zeros_(std::exchange(o.zeros_, Zeros())) {}

StateVector& StateVector::operator=(const StateVector& o) {
    if (this != &o) {
        // The new buffer is filled before amp_ is replaced, so a failed allocation leaves *this
        // unchanged. The old buffer goes to Free and may become the spare.
        auto fresh = allocate(o.n_);
        std::copy(o.data(), o.data() + o.size(), fresh.get());
        amp_ = std::move(fresh);
        n_ = o.n_;
        opt_ = o.opt_;
        zeros_ = Zeros();
    }
    return *this;
}

StateVector& StateVector::operator=(StateVector&& o) noexcept {
    n_ = o.n_;
    amp_ = std::move(o.amp_);
    opt_ = o.opt_;
    // The source is left with default zeros_ and no buffer.
    zeros_ = std::exchange(o.zeros_, Zeros());
    return *this;
}

void StateVector::write_zero_state() const {
    // With the start already written and only some entries pending, only those set by
    // zeros_.unwritten() are zeroed. Otherwise all are cleared and amplitude 0 is set to 1.
    if (!zeros_.start_unwritten() && zeros_.unwritten()) {
        kernels::zero_where(amp_.get(), n_, zeros_.unwritten(), exec());
    } else {
        // Threads touch the pages first: they land near the threads that use them.
        kernels::fill(amp_.get(), n_, 0.0, exec());
        amp_[0] = 1.0;
    }
    // Marks the pending zeros done. Calling again then rewrites the full |0...0> state.
    zeros_.written();
}

void StateVector::set_zero_state() {
    zeros_ = Zeros::unwritten_start();
    write_zero_state();
}

void StateVector::fill(cplx v) {
    // Every amplitude is overwritten, so any tracked zeros are dropped.
    zeros_ = Zeros();
    kernels::fill(amp_.get(), n_, v, exec());
}

void StateVector::apply_phases(const std::vector<double>& values, double scale) {
    // One phase value is needed per amplitude (2^n), else PhaseCount is raised.
    if (index_t(values.size()) != size())
        raise(Err::PhaseCount, {values.size(), size()});
    kernels::phase_each(data(), n_, values.data(), scale, exec());
}

void StateVector::apply_matrix1(int t, const Mat2& m, index_t cmask) { kernels::dense1(data(), n_, t, m, cmask, exec()); }

void StateVector::apply_diag1(int t, cplx d0, cplx d1, index_t cmask) {
    kernels::diag1(data(), n_, t, d0, d1, cmask, exec());
}

void StateVector::apply_x(int t, index_t cmask) { kernels::x1(data(), n_, t, cmask, exec()); }

void StateVector::apply_swap(int p, int q, index_t cmask) { kernels::swap2(data(), n_, p, q, cmask, exec()); }

void StateVector::apply_matrix2(int q0, int q1, const Mat4& m, index_t cmask) {
    kernels::dense2(data(), n_, q0, q1, m, cmask, exec());
}

void StateVector::apply_diagonal(const std::vector<kernels::DiagTerm>& terms) {
    kernels::diag_fused(data(), n_, terms, exec());
}

// m is row-major dim x dim with dim=2^k, and t[0] is the low bit of its row index. Each block is
// copied to scratch first, because every output entry reads all inputs of its block. Example: k=2
// gives 16 multiply-adds per block.
void StateVector::apply_matrixk(const std::vector<int>& t, const std::vector<cplx>& m, index_t cmask) {
    const int k = int(t.size());
    const index_t dim = bit(k);
    const BlockLayout L = block_layout(t, cmask, n_);
    const auto& offs = L.offs;
    const index_t outer = L.outer;
    cplx* a = data();
    // Work is weighted as outer*dim, the number of amplitudes touched.
    kernels::drive(outer, kernels::threads_for(outer * dim, exec()), [&](index_t ib, index_t ie) {
        auto v = kernels::piece_buffers(sizeof(cplx) * double(dim), [&] { return std::vector<cplx>(dim); });
        for (index_t i = ib; i < ie; ++i) {
            const index_t b = L.base(i);
            for (index_t r = 0; r < dim; ++r) v[r] = a[b | offs[r]];
            for (index_t r = 0; r < dim; ++r) {
                cplx acc = 0;
                const cplx* row = &m[r * dim];
                for (index_t c = 0; c < dim; ++c) acc += row[c] * v[c];
                a[b | offs[r]] = acc;
            }
        }
    });
}

void StateVector::apply_qft(const std::vector<int>& reg, bool inverse, index_t cmask) {
    const int m = int(reg.size());
    // An empty register leaves the state unchanged.
    if (m == 0) return;
    const index_t dim = bit(m);
    const BlockLayout L = block_layout(reg, cmask, n_);
    const auto& offs = L.offs;
    const index_t outer = L.outer;
    cplx* a = data();
    // The inverse uses the conjugate phase, and fourier's 1/sqrt(2^m) keeps both directions
    // unitary.
    const int sign = inverse ? -1 : 1;
    kernels::drive(outer, kernels::threads_for(size(), exec()), [&](index_t ib, index_t ie) {
        auto v = kernels::piece_buffers(sizeof(cplx) * double(dim), [&] { return std::vector<cplx>(dim); });
        for (index_t i = ib; i < ie; ++i) {
            const index_t b = L.base(i);
            for (index_t r = 0; r < dim; ++r) v[r] = a[b | offs[r]];
            fourier(v.data(), m, sign);
            for (index_t r = 0; r < dim; ++r) a[b | offs[r]] = v[r];
        }
    });
}

// Writes out of place into a second full buffer, so peak memory is two states. Basis state i moves
// to j, where ra holds the add_registers result and the carry qubit flips when a carry occurs
// (carry<0 means none). Rows whose controls are not all 1 are copied unchanged.
void StateVector::apply_adder(const std::vector<int>& ra, const std::vector<int>& rb, int carry, bool subtract,
                              index_t cmask) {
    const std::size_t w = ra.size();
    const index_t n = size();
    auto fresh = allocate(n_);
    cplx* out = fresh.get();
    const cplx* a = data();
    kernels::drive(n, kernels::threads_for(n, exec()), [&](index_t ib, index_t ie) {
        for (index_t i = ib; i < ie; ++i) {
            if ((i & cmask) != cmask) {
                out[i] = a[i];
                continue;
            }
            const RegisterSum r = add_registers(read_register(i, ra, 0, w), read_register(i, rb, 0, w), w, subtract);
            index_t j = write_register(i, ra, 0, w, r.value);
            if (carry >= 0 && r.carry) j ^= bit(carry);
            out[j] = a[i];
        }
    });
    // The old buffer goes to Free, which may keep it as the spare.
    amp_ = std::move(fresh);
}

void StateVector::apply_const_add(const std::vector<int>& reg, index_t v, cplx phase, index_t cmask) {
    const int m = int(reg.size());
    if (m == 0) return;
    const index_t dim = bit(m), mask = dim - 1;
    // The shift is taken modulo 2^m. Example: m=2 and v=6 give v=2.
    v &= mask;
    const BlockLayout L = block_layout(reg, cmask, n_);
    const auto& offs = L.offs;
    const index_t outer = L.outer;
    cplx* a = data();
    const bool rotate = v != 0, scale = phase != cplx(1.0);
    // A zero shift with phase 1 is the identity, so nothing is touched.
    if (!rotate && !scale) return;
    kernels::drive(outer, kernels::threads_for(size(), exec()), [&](index_t ib, index_t ie) {
        auto t = kernels::piece_buffers(sizeof(cplx) * double(dim), [&] { return std::vector<cplx>(dim); });
        for (index_t i = ib; i < ie; ++i) {
            const index_t b = L.base(i);
            // Entry r moves to (r+v) mod 2^m, and every entry of the block then takes the phase.
            // Example: m=2 and v=3 send r=1 to 0.
            for (index_t r = 0; r < dim; ++r) t[(r + v) & mask] = a[b | offs[r]];
            for (index_t r = 0; r < dim; ++r) a[b | offs[r]] = t[r] * phase;
        }
    });
}

// perm must list each of 0..dim-1 once. Forward, entry r goes to perm[r]. Inverse, entry perm[r]
// comes back to r, which undoes the forward map.
void StateVector::apply_permutation(const std::vector<int>& reg, const std::vector<std::uint64_t>& perm,
                                    bool inverse, index_t cmask) {
    const index_t dim = bit(int(reg.size()));
    const BlockLayout L = block_layout(reg, cmask, n_);
    const auto& offs = L.offs;
    cplx* a = data();
    kernels::drive(L.outer, kernels::threads_for(size(), exec()), [&](index_t ib, index_t ie) {
        auto t = kernels::piece_buffers(sizeof(cplx) * double(dim), [&] { return std::vector<cplx>(dim); });
        for (index_t i = ib; i < ie; ++i) {
            const index_t b = L.base(i);
            if (!inverse)
                for (index_t r = 0; r < dim; ++r) t[perm[r]] = a[b | offs[r]];
            else
                for (index_t r = 0; r < dim; ++r) t[r] = a[b | offs[perm[r]]];
            for (index_t r = 0; r < dim; ++r) a[b | offs[r]] = t[r];
        }
    });
}

void StateVector::apply(const Op& op) {
    Gate g;
    // lower() returning false means the op has no effect on the amplitudes.
    if (!lower(op, g)) return;
    if (g.kind == KernelKind::Other)
        apply_block(op);
    else
        apply_gate(data(), n_, g, exec());
}

void StateVector::apply_block(const Op& op) {
    index_t cmask = 0;
    // Control qubits become one mask, so a block's operation runs only where all of them are 1.
    for (int c : op.controls) cmask |= bit(c);
    const auto& q = op.qubits;
    switch (op.kind) {
        case GateKind::ORACLE: {
            if (op.perm) {
                apply_permutation(q, *op.perm, op.dagger, cmask);
                return;
            }
            const auto& m = *op.data;
            const index_t dim = bit(int(q.size()));
            if (!op.dagger) {
                apply_matrixk(q, m, cmask);
            } else {
                // The dagger is the conjugate transpose: adj[r][c] = conj(m[c][r]), both
                // row-major.
                std::vector<cplx> adj(dim * dim);
                for (index_t r = 0; r < dim; ++r)
                    for (index_t c = 0; c < dim; ++c) adj[r * dim + c] = std::conj(m[c * dim + r]);
                apply_matrixk(q, adj, cmask);
            }
            return;
        }
        case GateKind::QFT: apply_qft(q, op.dagger, cmask); return;
        case GateKind::CONST_ADDER: {
            const ConstShift c = const_shift(op);
            apply_const_add(q, c.shift, std::polar(1.0, c.phase), cmask);
            return;
        }
        case GateKind::ADDER:
        case GateKind::ADDER_NC: {
            const AdderLayout L = adder_layout(op);
            // q holds the first register's width qubits, then the second's. Any qubits after that
            // are not passed on.
            const std::vector<int> ra(q.begin(), q.begin() + L.width), rb(q.begin() + L.width, q.begin() + 2 * L.width);
            apply_adder(ra, rb, L.carry, op.dagger, cmask);
            return;
        }
        default:
            return;  // gates run through apply()
    }
}

std::vector<double> StateVector::probabilities() const { return kernels::norms(data(), n_, exec()); }

namespace {

using vec4::load4;
using vec4::v4;

// out[r] = m[r] . x for rows r in [rb, re) of the row-major N-column m: four rows at a
// time, so each block of x serves four rows.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void real_rows(const double* m, index_t N, const double* x, index_t rb, index_t re, double* out) {
    // N4 is the largest multiple of 4 up to N. The remaining columns are summed scalar per row.
    const index_t N4 = N / 4 * 4;
    index_t r = rb;
    for (; r + 4 <= re; r += 4) {
        const double* m0 = m + r * N;
        v4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        for (index_t c = 0; c < N4; c += 4) {
            const v4 xv = load4(x + c);
            s0 += load4(m0 + c) * xv;
            s1 += load4(m0 + N + c) * xv;
            s2 += load4(m0 + 2 * N + c) * xv;
            s3 += load4(m0 + 3 * N + c) * xv;
        }
        const v4* sums[4] = {&s0, &s1, &s2, &s3};
        for (int u = 0; u < 4; ++u) {
            const v4& t = *sums[u];
            // Adds the four lanes pairwise into one dot product.
            double acc = (t[0] + t[1]) + (t[2] + t[3]);
            for (index_t c = N4; c < N; ++c) acc += m0[u * N + c] * x[c];
            out[r + u] = acc;
        }
    }
    // Leftover rows when fewer than four remain.
    for (; r < re; ++r) {
        double acc = 0.0;
        for (index_t c = 0; c < N; ++c) acc += m[r * N + c] * x[c];
        out[r] = acc;
    }
}

}  // namespace

// A real matrix maps the real and imaginary parts separately: out = M re + i M im. The second
// product is skipped when every imaginary part is 0. m is row-major N x N.
void StateVector::apply_real_matrix(const std::vector<double>& m) {
    const index_t N = size();
    cplx* a = data();
    std::vector<double> re(N), im(N), out_re(N), out_im(N, 0.0);
    bool real = true;
    for (index_t i = 0; i < N; ++i) {
        re[i] = a[i].real();
        im[i] = a[i].imag();
        real = real && im[i] == 0.0;
    }
    const index_t blocks = (N + 3) / 4;
    kernels::drive(blocks, kernels::threads_for(N * N / 4, exec()), [&](index_t ib, index_t ie) {
        // Pieces are counted in groups of four rows to match real_rows. rend is clamped when N<4,
        // for example N=2 in one group.
        const index_t rb = ib * 4, rend = std::min(N, ie * 4);
        real_rows(m.data(), N, re.data(), rb, rend, out_re.data());
        if (!real) real_rows(m.data(), N, im.data(), rb, rend, out_im.data());
    });
    for (index_t i = 0; i < N; ++i) a[i] = cplx(out_re[i], out_im[i]);
}

cplx StateVector::inner(const StateVector& o) const {
    const cplx* a = data();
    const cplx* b = o.data();
    std::vector<double> s(2, 0.0);
    // Each piece adds its two partial sums into s, with weight size().
    kernels::drive_sums(size(), size(), exec(), s, [&](index_t ib, index_t ie, double* p) {
        double re = 0.0, im = 0.0;
        for (index_t i = ib; i < ie; ++i) {
            // This is conj(a_i) b_i, so the result is <this|o>, conjugate-linear in this state.
            re += a[i].real() * b[i].real() + a[i].imag() * b[i].imag();
            im += a[i].real() * b[i].imag() - a[i].imag() * b[i].real();
        }
        p[0] += re;
        p[1] += im;
    });
    return {s[0], s[1]};
}

namespace {

// f(A0, A1, B0, B1, run) for the runs of pairs i0 = insert_zero(i, t), i1 = i0 + 2^t,
// i in [ib, ie), that lie contiguously: A0/A1 (B0/B1) point at a's (b's) amplitudes
// i0 and i1 of the run's first pair, as interleaved doubles.
template <class F>
inline void pair_runs(const cplx* a, const cplx* b, int t, index_t ib, index_t ie, F&& f) {
    const index_t stride = bit(t);
    for (index_t i = ib; i < ie;) {
        // A run stops where i crosses a multiple of 2^t, since insert_zero then jumps. Example:
        // t=2 and [1,7) give a run of 3 from base 1, then a run of 3 from base 8.
        const index_t run = std::min(ie - i, stride - (i & (stride - 1)));
        const index_t base = insert_zero(i, t);
        f(reinterpret_cast<const double*>(a + base), reinterpret_cast<const double*>(a + base + stride),
          reinterpret_cast<const double*>(b + base), reinterpret_cast<const double*>(b + base + stride), run);
        i += run;
    }
}

// Adds to (re, im) the sum of <a_i0|u_i0> + <a_i1|u_i1>, (u_i0, u_i1) = m (b_i0, b_i1),
// over the pairs of pair_runs(); m real. Two amplitudes per 4-wide step.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void real_pair_sums(const cplx* a, const cplx* b, int t, index_t ib, index_t ie, const double* m, double& re,
                    double& im) {
    const v4 m0 = {m[0], m[0], m[0], m[0]}, m1 = {m[1], m[1], m[1], m[1]};
    const v4 m2 = {m[2], m[2], m[2], m[2]}, m3 = {m[3], m[3], m[3], m[3]};
    using mask4 = long long __attribute__((vector_size(32)));
    // Swapping re and im within each complex pair makes a*u give a_r u_i and a_i u_r. The pairs
    // are subtracted at the end to form the imaginary part.
    const mask4 swap = {1, 0, 3, 2};
    v4 sr = {0, 0, 0, 0}, si = sr;
    double r = 0.0, i_ = 0.0;
    pair_runs(a, b, t, ib, ie, [&](const double* A0, const double* A1, const double* B0, const double* B1, index_t run) {
        index_t j = 0;
        // Each 4-double vector holds two complex amplitudes, so j steps by 2. An odd leftover is
        // handled by the scalar loop.
        for (; j + 2 <= run; j += 2) {
            const v4 b0 = load4(B0 + 2 * j), b1 = load4(B1 + 2 * j);
            const v4 u0 = m0 * b0 + m1 * b1, u1 = m2 * b0 + m3 * b1;
            const v4 a0 = load4(A0 + 2 * j), a1 = load4(A1 + 2 * j);
            sr += a0 * u0 + a1 * u1;
            si += a0 * __builtin_shuffle(u0, swap) + a1 * __builtin_shuffle(u1, swap);  // a_r u_i, a_i u_r, ...
        }
        for (; j < run; ++j) {
            const double b0r = B0[2 * j], b0i = B0[2 * j + 1], b1r = B1[2 * j], b1i = B1[2 * j + 1];
            const double u0r = m[0] * b0r + m[1] * b1r, u0i = m[0] * b0i + m[1] * b1i;
            const double u1r = m[2] * b0r + m[3] * b1r, u1i = m[2] * b0i + m[3] * b1i;
            r += A0[2 * j] * u0r + A0[2 * j + 1] * u0i + A1[2 * j] * u1r + A1[2 * j + 1] * u1i;
            i_ += A0[2 * j] * u0i - A0[2 * j + 1] * u0r + A1[2 * j] * u1i - A1[2 * j + 1] * u1r;
        }
    });
    re += r + (sr[0] + sr[1]) + (sr[2] + sr[3]);
    // Odd lanes hold a_i u_r, subtracted from a_r u_i.
    im += i_ + (si[0] - si[1]) + (si[2] - si[3]);
}

}  // namespace

// Returns <bra| M |this>, where M applies m on qubit t. A real m takes the vector path.
cplx StateVector::matrix_element(const StateVector& bra, int t, const Mat2& m) const {
    const cplx* a = bra.data();
    const cplx* b = data();
    // Spelled out in real arithmetic (the library's complex product checks for NaN).
    const double m0r = m[0].real(), m0i = m[0].imag(), m1r = m[1].real(), m1i = m[1].imag();
    const double m2r = m[2].real(), m2i = m[2].imag(), m3r = m[3].real(), m3i = m[3].imag();
    const bool real = m0i == 0.0 && m1i == 0.0 && m2i == 0.0 && m3i == 0.0;
    const double mr[4] = {m0r, m1r, m2r, m3r};
    std::vector<double> s(2, 0.0);
    // Indices run over the size()/2 pairs, while the work is weighted as size().
    kernels::drive_sums(size() >> 1, size(), exec(), s, [&](index_t ib, index_t ie, double* p) {
        double re = 0.0, im = 0.0;
        if (real) {
            real_pair_sums(a, b, t, ib, ie, mr, re, im);
        } else {
            pair_runs(a, b, t, ib, ie, [&](const double* A0, const double* A1, const double* B0, const double* B1,
                                           index_t run) {
                for (index_t j = 0; j < 2 * run; j += 2) {
                    const double b0r = B0[j], b0i = B0[j + 1], b1r = B1[j], b1i = B1[j + 1];
                    double u0r, u0i, u1r, u1i;
                    simd::cmul(m0r, m0i, b0r, b0i, u0r, u0i);
                    simd::cmac(m1r, m1i, b1r, b1i, u0r, u0i);
                    simd::cmul(m2r, m2i, b0r, b0i, u1r, u1i);
                    simd::cmac(m3r, m3i, b1r, b1i, u1r, u1i);
                    re += A0[j] * u0r + A0[j + 1] * u0i + A1[j] * u1r + A1[j + 1] * u1i;
                    im += A0[j] * u0i - A0[j + 1] * u0r + A1[j] * u1i - A1[j + 1] * u1r;
                }
            });
        }
        p[0] += re;
        p[1] += im;
    });
    return {s[0], s[1]};
}

std::vector<double> StateVector::probabilities(const std::vector<int>& qubits) const {
    const int k = int(qubits.size());
    bool identity = k == n_;
    // Qubits 0..n-1 in order need no marginal sum.
    for (int j = 0; identity && j < k; ++j) identity = qubits[j] == j;
    if (identity) return probabilities();
    return kernels::marginal(data(), n_, qubits, exec());
}

double StateVector::collapse(int q, int value) {
    // The outcome's probability is read, then project renormalizes by it. A zero probability
    // zeroes the whole state.
    const double prob = probabilities({q})[value ? 1 : 0];
    project(bit(q), value ? bit(q) : 0, prob);
    return prob;
}

void StateVector::project(index_t mask, index_t value, double prob) {
    value &= mask;
    // s = 1/sqrt(prob) renormalizes the kept amplitudes, and prob<=0 clears everything.
    const double s = prob > 0 ? 1.0 / std::sqrt(prob) : 0.0;
    // A single-bit mask is a diagonal: factor s on the kept value and 0 on the other.
    if (mask && !(mask & (mask - 1))) {
        const int q = __builtin_ctzll(mask);
        const bool one = value & mask;
        kernels::diag1(data(), n_, q, one ? cplx(0.0) : cplx(s), one ? cplx(s) : cplx(0.0), 0, exec());
        return;
    }
    // Blocks of 2^8 amplitudes: a block's high bits decide it whole, its low bits a
    // table of factors for each real and imaginary part.
    const int lo_bits = std::min(n_, 8);
    const index_t lo_size = bit(lo_bits), blocks = size() >> lo_bits, lo = lo_size - 1;
    std::vector<double> f(2 * lo_size);
    // f repeats each factor for the real and imaginary doubles. Only the low 8 bits of mask and
    // value are checked here.
    for (index_t l = 0; l < lo_size; ++l) f[2 * l] = f[2 * l + 1] = (l & mask & lo) == (value & lo) ? s : 0.0;
    double* d = reinterpret_cast<double*>(data());
    // No more threads are used than there are blocks.
    const int threads = int(std::min<index_t>(blocks, index_t(kernels::threads_for(size(), exec()))));
    kernels::drive(blocks, threads, [&](index_t bb, index_t be) {
        for (index_t b = bb; b < be; ++b) {
            double* row = d + 2 * (b << lo_bits);
            // The high mask bits of the block's first index decide the whole block. Example: mask
            // bit 8 with value bit 8 keeps only blocks with b odd.
            if (((b << lo_bits) & mask & ~lo) != (value & ~lo)) {
                std::fill(row, row + 2 * lo_size, 0.0);
                continue;
            }
            for (index_t x = 0; x < 2 * lo_size; ++x) row[x] *= f[x];
        }
    });
}

}  // namespace velqor
