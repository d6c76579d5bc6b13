/*
 * Applies a diagonal run, a product of phase terms, to contiguous blocks of amplitudes. make_run
 * greedily picks at most kMaxKeys key qubits so that each term has at most one other qubit, and
 * folds the terms into a per-key constant c and per-key, per-qubit factor pairs f. layout turns
 * that run into per-key tables over a block's 2^L indices, plus byte-indexed products for the
 * qubits outside the block and the keys. apply_block takes the table selected by the block's base
 * index, scales it by those outside factors, and multiplies it in with an AVX-512, AVX2 or plain
 * loop. dense1_then runs a one-qubit gate and then the run in one sweep over a buffer's blocks.
 */
#include "tile_diag.hpp"

#include <algorithm>
#include <cstring>

#include "complex_simd.hpp"
#include "vector_tiles.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VQ_TD_VEC 1
#include <immintrin.h>
#endif

namespace velqor {
namespace tile_diag {

namespace {

using kernels::bit;
using simd::cmul;

// Tables are kept with each entry's real and imaginary parts duplicated
// (tr[2x] = tr[2x+1] = re t[x], likewise ti), so a register of amplitudes
// (re, im, re, im, ...) meets its factors without shuffles.

// p[x] *= t[x] * r.
void mul_scaled_plain(cplx* p, const double* tr, const double* ti, cplx r, index_t len) {
    // Only the even entries of the duplicated tables are read here.
    for (index_t x = 0; x < len; ++x) p[x] = cmul(p[x], cmul(cplx(tr[2 * x], ti[2 * x]), r));
}

#ifdef VQ_TD_VEC
// The same on registers V: f = t * r as a factor (its imaginary parts with
// alternating sign, from r's parts so signed), then p *= f.
template <class V>
VQ_INLINE_ALWAYS void mul_scaled_vec(cplx* p, const double* tr, const double* ti, cplx r, index_t len) {
    double* a = reinterpret_cast<double*>(p);
    const simd::Factor<V> rf = simd::factor<V>(r);
    const V rr = rf.r, ri = simd::splat<V>(r.imag()), ra = simd::factor<V>(cplx(0.0, r.real())).i;
    for (index_t x = 0; x < 2 * len; x += simd::kDoubles<V>) {
        const V u = simd::load<V>(tr + x), w = simd::load<V>(ti + x);
        const simd::Factor<V> f{u * rr - w * ri, u * rf.i + w * ra};
        simd::store(a + x, simd::mul(f, simd::load<V>(a + x)));
    }
}

VQ_AVX2 void mul_scaled_avx2(cplx* p, const double* tr, const double* ti, cplx r, index_t len) {
    mul_scaled_vec<simd::v4d>(p, tr, ti, r, len);
}

VQ_AVX512 void mul_scaled_avx512(cplx* p, const double* tr, const double* ti, cplx r, index_t len) {
    mul_scaled_vec<simd::v8d>(p, tr, ti, r, len);
}
#endif

void mul_scaled(cplx* p, const double* tr, const double* ti, cplx r, index_t len, vector_tiles::Isa isa) {
#ifdef VQ_TD_VEC
    // len is a power of two, so len >= 4 gives a multiple of 8 doubles and the 8-wide loop never
    // runs past the end. The AVX2 path below needs len >= 2 for its 4-double registers, and len 1
    // falls through to the plain loop.
    if (len >= 4 && isa == vector_tiles::Isa::avx512) {
        mul_scaled_avx512(p, tr, ti, r, len);
        return;
    }
    if (len >= 2 && isa != vector_tiles::Isa::none) {
        mul_scaled_avx2(p, tr, ti, r, len);
        return;
    }
#else
    (void)isa;
#endif
    mul_scaled_plain(p, tr, ti, r, len);
}

void put(double* tr, double* ti, index_t x, cplx v) {
    tr[2 * x] = tr[2 * x + 1] = v.real();
    ti[2 * x] = ti[2 * x + 1] = v.imag();
}

}  // namespace

bool make_run(const std::vector<kernels::DiagTerm>& terms, int n, DiagRun& run) {
    // Keys chosen greedily: the qubit in most terms that still have two or
    // more qubits outside the keys.
    std::vector<int> keys;
    index_t kmask = 0;
    for (;;) {
        std::vector<int> count(n, 0);
        bool open = false;
        for (const auto& t : terms) {
            int out = 0;
            for (int q : t.qs) out += !(kmask >> q & 1);
            // A term with at most one qubit outside the keys already fits the c/f form, so it adds
            // no votes.
            if (out <= 1) continue;
            open = true;
            for (int q : t.qs)
                if (!(kmask >> q & 1)) ++count[q];
        }
        if (!open) break;
        // A further key would be needed beyond kMaxKeys, so the run cannot be formed.
        if (int(keys.size()) == kMaxKeys) return false;
        // Ties go to the lowest qubit. For example, with terms on (0,2), (1,2) and (2,3), qubit 2
        // counts 3, becomes the only key, and every term then has one qubit left outside the keys.
        const int q = int(std::max_element(count.begin(), count.end()) - count.begin());
        keys.push_back(q);
        kmask |= bit(q);
    }
    const index_t nk = bit(int(keys.size()));
    run.n = n;
    run.keys = keys;
    run.c.assign(nk, cplx(1.0));
    // Entries for key qubits are never written below, so they stay 1, as layout and the byte
    // tables assume.
    run.f.assign(nk * index_t(n) * 2, cplx(1.0));
    std::vector<std::pair<int, int>> kpos;  // (entry bit, key bit) of the term's key qubits
    for (const auto& t : terms) {
        kpos.clear();
        int jq = -1;
        for (std::size_t j = 0; j < t.qs.size(); ++j) {
            const auto it = std::find(keys.begin(), keys.end(), t.qs[j]);
            if (it == keys.end())
                jq = int(j);
            else
                kpos.push_back({int(j), int(it - keys.begin())});
        }
        for (index_t k = 0; k < nk; ++k) {
            index_t r = 0;
            for (const auto& kp : kpos) r |= ((k >> kp.second) & 1) << kp.first;
            // A term made only of key qubits is a pure function of k and folds into c.
            if (jq < 0) {
                run.c[k] *= t.d[r];
            } else {
                cplx* f = &run.f[(k * n + t.qs[jq]) * 2];
                f[0] *= t.d[r];
                f[1] *= t.d[r | bit(jq)];
            }
        }
    }
    return true;
}

Blocked layout(const DiagRun& run, const std::vector<int>& bq) {
    Blocked b;
    const int n = run.n, L = int(bq.size()), K = int(run.keys.size());
    const index_t len = bit(L), nk = bit(K);
    b.L = L;
    // Each chunk covers one byte of the full index, so the byte tables hold ceil(n/8) chunks.
    b.nchunks = (n + 7) / 8;
    index_t bmask = 0, kmask = 0;
    for (int q : bq) bmask |= bit(q);
    std::vector<int> key_of(n, -1);
    for (int i = 0; i < K; ++i) {
        key_of[run.keys[i]] = i;
        kmask |= bit(run.keys[i]);
        if (bmask >> run.keys[i] & 1)
            b.in_keys |= bit(i);
        else
            b.outk.push_back({i, run.keys[i]});
    }
    auto kin = [&](index_t x) {
        index_t k = 0;
        for (int j = 0; j < L; ++j)
            if ((x >> j & 1) && key_of[bq[j]] >= 0) k |= bit(key_of[bq[j]]);
        return k;
    };
    b.ident.assign(nk, 1);
    for (index_t k = 0; k < nk; ++k) {
        // ident[k] is true only when c and every factor equal 1 exactly. apply_block then skips
        // the multiply for that key.
        b.ident[k] = run.c[k] == cplx(1.0);
        for (int q = 0; q < n; ++q)
            b.ident[k] = b.ident[k] && run.f[(k * n + q) * 2] == cplx(1.0) && run.f[(k * n + q) * 2 + 1] == cplx(1.0);
    }
    // The loop runs downwards so that the last assignment is the lowest block bit on a key qubit.
    // For example, with bq = {5, 0, 3} and key 3, run_bits = 2, so runs of 4 amplitudes share one
    // key value.
    for (int j = L - 1; j >= 0; --j)
        if (key_of[bq[j]] >= 0) b.run_bits = j;
    if (b.in_keys) {
        b.kin.resize(len);
        for (index_t x = 0; x < len; ++x) b.kin[x] = std::uint8_t(kin(x));
    }
    b.table.assign(nk * 4 * len, 0.0);
    for (index_t ko = 0; ko < nk; ++ko) {
        // Slots whose ko has in-block key bits stay zero. Those bits come from kin(x) instead, and
        // apply_block never selects such a slot.
        if (ko & b.in_keys) continue;
        double* tr = b.table.data() + ko * 4 * len;
        for (index_t x = 0; x < len; ++x) {
            const index_t k = ko | kin(x);
            cplx v = run.c[k];
            for (int j = 0; j < L; ++j)
                if (key_of[bq[j]] < 0) v *= run.f[(k * n + bq[j]) * 2 + (x >> j & 1)];
            put(tr, tr + 2 * len, x, v);
        }
    }
    b.bytes.assign(nk * index_t(b.nchunks) * 256, cplx(1.0));
    for (index_t k = 0; k < nk; ++k)
        for (int ch = 0; ch < b.nchunks; ++ch)
            for (index_t v = 0; v < 256; ++v) {
                cplx s = 1.0;
                for (int j = 0; j < 8; ++j) {
                    const int q = 8 * ch + j;
                    // Block qubits are excluded because their factors are already in the table;
                    // base holds them as 0, so a lookup would wrongly multiply in their 0-factor.
                    // Key qubits are skipped because their factors are 1.
                    if (q >= n || ((bmask | kmask) >> q & 1)) continue;
                    s *= run.f[(k * n + q) * 2 + (v >> j & 1)];
                }
                b.bytes[(k * b.nchunks + ch) * 256 + v] = s;
            }
    return b;
}

void apply_block(const Blocked& b, cplx* p, index_t base, double* scratch, vector_tiles::Isa isa) {
    const index_t len = bit(b.L);
    index_t ko = 0;
    // Collects from base the bits of the keys outside the block, which select the table slot.
    for (const auto& kq : b.outk) ko |= ((base >> kq.second) & 1) << kq.first;
    const double* tr = b.table.data() + ko * 4 * len;
    const double* ti = tr + 2 * len;
    auto scalar = [&](index_t k) {  // factors of the qubits outside the block and the keys
        const cplx* by = b.bytes.data() + k * b.nchunks * 256;
        cplx s = by[base & 255];
        for (int ch = 1; ch < b.nchunks; ++ch) s = cmul(s, by[ch * 256 + ((base >> (8 * ch)) & 255)]);
        return s;
    };
    if (!b.in_keys) {
        // When ident[ko] holds, both the table and the scalar are all 1, so the block is left
        // untouched.
        if (!b.ident[ko]) mul_scaled(p, tr, ti, scalar(ko), len, isa);
        return;
    }
    cplx r[1 << kMaxKeys];
    // Walks every subset of in_keys, including 0. This gives one scalar for each key value an
    // amplitude in the block can take.
    for (index_t s = b.in_keys;; s = (s - 1) & b.in_keys) {
        r[s] = scalar(ko | s);
        if (!s) break;
    }
    // With runs of at least 4 amplitudes, each run uses the vector path with its own scalar.
    // Otherwise the scalar is folded into a scratch table, using 4*len doubles, and applied once.
    if (b.run_bits >= 2) {  // runs of 2^run_bits amplitudes share their key
        const index_t step = bit(b.run_bits);
        for (index_t x = 0; x < len; x += step)
            if (!b.ident[ko | b.kin[x]]) mul_scaled(p + x, tr + 2 * x, ti + 2 * x, r[b.kin[x]], step, isa);
        return;
    }
    double* sr = scratch;
    double* si = scratch + 2 * len;
    for (index_t x = 0; x < len; ++x) put(sr, si, x, cmul(cplx(tr[2 * x], ti[2 * x]), r[b.kin[x]]));
    mul_scaled(p, sr, si, 1.0, len, isa);
}

void dense1_then(const Blocked& b, cplx* buf, int nl, int t, const Mat2& m, const index_t* base, double* scratch,
                 const kernels::Executor& x) {
    const int L = b.L;
    // nl >= L is assumed, so nblocks is at least 1.
    const index_t len = bit(L), nblocks = bit(nl - L);
    const vector_tiles::Isa isa = vector_tiles::isa_for(*x.opt);
    auto dense = [&](cplx* p, int k, int q) {
        if (vector_tiles::has_dense1(k, q, isa))
            vector_tiles::dense1(p, k, q, m, isa);
        else
            kernels::dense1(p, k, q, m, 0, x);
    };
    if (t < L) {  // the gate stays inside each block
        for (index_t x = 0; x < nblocks; ++x) {
            cplx* p = buf + (x << L);
            dense(p, L, t);
            apply_block(b, p, base[x], scratch, isa);
        }
        return;
    }
    // Blocks x and x + 2^(t-L) are paired by the gate: worked together in scratch.
    cplx* pair = reinterpret_cast<cplx*>(scratch + 4 * len);
    const index_t far = bit(t - L);
    for (index_t x = 0; x < nblocks; ++x) {
        // A block with the far bit set is handled together with its lower partner.
        if (x & far) continue;
        cplx* p0 = buf + (x << L);
        cplx* p1 = buf + ((x | far) << L);
        std::memcpy(pair, p0, sizeof(cplx) * len);
        std::memcpy(pair + len, p1, sizeof(cplx) * len);
        // Copying p1 to offset len makes the gate's qubit t bit L of the pair buffer.
        dense(pair, L + 1, L);
        apply_block(b, pair, base[x], scratch, isa);
        apply_block(b, pair + len, base[x | far], scratch, isa);
        std::memcpy(p0, pair, sizeof(cplx) * len);
        std::memcpy(p1, pair + len, sizeof(cplx) * len);
    }
}

}  // namespace tile_diag
}  // namespace velqor
