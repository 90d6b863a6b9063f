// num_oracle_test.cpp
//    Num arithmetic against exact rational arithmetic (GMP): random operands
//    of 1 to 28 digits over the whole exponent range, and every result must
//    be the exact result rounded or cut the way Num promises:
//
//      * and /   rounded half away from zero to seven groups;
//      + and -   the operand with the smaller exponent cut to the seven-group
//                grid of the larger one, the exact sum of what is left cut
//                to seven groups;
//      round     half away from zero at the given decimals;
//      parsing   the text's value cut after seven groups counted from the
//                first non-zero one, on the grid of the decimal point;
//
//    and past the ends: above 10^196 high (or null when negative), below
//    10^-200 zero.
#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kfound/itypes/num.h"

using namespace kv;

namespace {

// RAII holder for one rational.
struct Q {
    mpq_t v;
    Q() { mpq_init(v); }
    Q(const Q &) = delete;
    Q &operator=(const Q &) = delete;
    ~Q() { mpq_clear(v); }
};

struct Z {
    mpz_t v;
    Z() { mpz_init(v); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
    ~Z() { mpz_clear(v); }
};

// out = 10000^k
void pow10000(mpq_t out, long k)
{
    Z p;
    mpz_ui_pow_ui(p.v, 10000, static_cast<unsigned long>(k < 0 ? -k : k));
    mpq_set_z(out, p.v);
    if (k < 0)
        mpq_inv(out, out);
}

// The exact value of an ordinary Num.
void toQ(const Num &x, mpq_t out)
{
    const int mag = x.expByte() < 0 ? -x.expByte() : x.expByte();
    const long E = mag - Num::EXP_BIAS;
    Z m;
    for (int i = 0; i < x.count(); ++i) {
        mpz_mul_ui(m.v, m.v, 10000);
        mpz_add_ui(m.v, m.v, static_cast<unsigned long>(x.group(i)));
    }
    Q scale;
    pow10000(scale.v, E - x.count());
    mpq_set_z(out, m.v);
    mpq_mul(out, out, scale.v);
    if (x.isNegative())
        mpq_neg(out, out);
}

// What a result must be: a special value or an exact rational.
struct Expect {
    enum Kind { ZERO, NULLV, HIGH, VALUE } kind = ZERO;
    Q value;
};

// Group exponent E of x > 0: 10000^(E-1) <= x < 10000^E.
long groupExp(const mpq_t x)
{
    long e10 = static_cast<long>(mpz_sizeinbase(mpq_numref(x), 10)) -
               static_cast<long>(mpz_sizeinbase(mpq_denref(x), 10));
    long E = (e10 >= 0 ? e10 / 4 : -((-e10 + 3) / 4)) + 1;
    Q p;
    for (;;) {
        pow10000(p.v, E);
        if (mpq_cmp(x, p.v) >= 0) {
            ++E;
            continue;
        }
        pow10000(p.v, E - 1);
        if (mpq_cmp(x, p.v) < 0) {
            --E;
            continue;
        }
        return E;
    }
}

// Seven significant groups of x (rounded half up on the magnitude, or cut),
// then the range limits.
void toSevenGroups(const mpq_t exact, bool roundHalf, Expect &out)
{
    if (mpq_sgn(exact) == 0) {
        out.kind = Expect::ZERO;
        return;
    }
    const bool negative = mpq_sgn(exact) < 0;
    Q x;
    mpq_abs(x.v, exact);
    long E = groupExp(x.v);
    Q scaled, scale;
    pow10000(scale.v, 7 - E);
    mpq_mul(scaled.v, x.v, scale.v);
    Z q, r;
    mpz_fdiv_qr(q.v, r.v, mpq_numref(scaled.v), mpq_denref(scaled.v));
    if (roundHalf) {
        mpz_mul_ui(r.v, r.v, 2);
        if (mpz_cmp(r.v, mpq_denref(scaled.v)) >= 0)
            mpz_add_ui(q.v, q.v, 1);
    }
    Z top;
    mpz_ui_pow_ui(top.v, 10000, 7);
    if (mpz_cmp(q.v, top.v) == 0)
        ++E;
    if (E > Num::MAX_E) {
        out.kind = negative ? Expect::NULLV : Expect::HIGH;
        return;
    }
    if (E < Num::MIN_E) {
        out.kind = Expect::ZERO;
        return;
    }
    out.kind = Expect::VALUE;
    mpq_set_z(out.value.v, q.v);
    mpq_div(out.value.v, out.value.v, scale.v);
    if (negative)
        mpq_neg(out.value.v, out.value.v);
}

// |x| cut to a multiple of `unit`, keeping the sign.
void cutTo(mpq_t x, const mpq_t unit)
{
    Q t;
    mpq_div(t.v, x, unit);
    Z q;
    mpz_tdiv_q(q.v, mpq_numref(t.v), mpq_denref(t.v));
    mpq_set_z(x, q.v);
    mpq_mul(x, x, unit);
}

long numGroupExp(const Num &x)
{
    return (x.expByte() < 0 ? -x.expByte() : x.expByte()) - Num::EXP_BIAS;
}

::testing::AssertionResult matches(const Num &got, const Expect &want)
{
    switch (want.kind) {
    case Expect::ZERO:
        if (got.isZero())
            return ::testing::AssertionSuccess();
        break;
    case Expect::NULLV:
        if (got.isNull())
            return ::testing::AssertionSuccess();
        break;
    case Expect::HIGH:
        if (got.isMax())
            return ::testing::AssertionSuccess();
        break;
    case Expect::VALUE:
        if (got.count() > 0) {
            Q g;
            toQ(got, g.v);
            if (mpq_equal(g.v, want.value.v))
                return ::testing::AssertionSuccess();
        }
        break;
    }
    std::string w = want.kind == Expect::ZERO    ? "zero"
                    : want.kind == Expect::NULLV ? "null"
                    : want.kind == Expect::HIGH  ? "high"
                                                 : "";
    if (want.kind == Expect::VALUE) {
        char *s = mpq_get_str(nullptr, 10, want.value.v);
        w = s;
        void (*freefn)(void *, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefn);
        freefn(s, std::char_traits<char>::length(s) + 1);
    }
    return ::testing::AssertionFailure()
           << "got " << NumToStr(&got, 255, HIGH_LONG) << " (exp byte " << got.expByte()
           << ", count " << got.count() << "), want " << w;
}

// Random operands: 1 to 28 significant digits, the point anywhere from far
// left to far right of them, either sign.  Most stay in a moderate range so
// that sums overlap; some reach the ends of the exponent range.
class Operands {
public:
    explicit Operands(std::uint32_t seed) : rng_(seed) {}

    std::string text()
    {
        const int nd = pick(1, 28);
        std::string digits;
        digits += static_cast<char>('1' + pick(0, 8));
        for (int i = 1; i < nd; ++i)
            digits += static_cast<char>('0' + digit());
        // Integer digits before the point (negative: zeros after it).
        const int wide = pick(0, 9);
        const int intDigits = wide == 0 ? pick(-195, 190) : pick(-12, nd + 12);
        std::string s = pick(0, 1) ? "-" : "";
        if (intDigits <= 0) {
            s += "0." + std::string(static_cast<size_t>(-intDigits), '0') + digits;
        } else if (intDigits >= nd) {
            s += digits + std::string(static_cast<size_t>(intDigits - nd), '0');
        } else {
            s += digits.substr(0, static_cast<size_t>(intDigits)) + "." +
                 digits.substr(static_cast<size_t>(intDigits));
        }
        return s;
    }

    Num ordinary()
    {
        for (;;) {
            Num x(text().c_str());
            if (x.count() > 0)
                return x;
        }
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    // Runs of 0 and 9 make carries and borrows far more likely than uniform
    // digits would.
    int digit()
    {
        const int k = pick(0, 9);
        return k < 3 ? 9 : k < 5 ? 0 : pick(0, 9);
    }

    std::mt19937 rng_;
};

constexpr int ROUNDS = 20000;

void expectedSum(const Num &a, const Num &b, bool subtract, Expect &out)
{
    Q qa, qb;
    toQ(a, qa.v);
    toQ(b, qb.v);
    if (subtract)
        mpq_neg(qb.v, qb.v);
    const long E = std::max(numGroupExp(a), numGroupExp(b));
    Q unit;
    pow10000(unit.v, E - 7);
    cutTo(qa.v, unit.v);
    cutTo(qb.v, unit.v);
    Q s;
    mpq_add(s.v, qa.v, qb.v);
    toSevenGroups(s.v, false, out);
}

}  // namespace

TEST(NumOracle, AddAndSubtract)
{
    Operands gen(1);
    for (int i = 0; i < ROUNDS; ++i) {
        const Num a = gen.ordinary();
        const Num b = gen.ordinary();
        Expect sum, diff;
        expectedSum(a, b, false, sum);
        expectedSum(a, b, true, diff);
        ASSERT_TRUE(matches(a + b, sum))
            << NumToStr(&a, 255, HIGH_LONG) << " + " << NumToStr(&b, 255, HIGH_LONG);
        ASSERT_TRUE(matches(a - b, diff))
            << NumToStr(&a, 255, HIGH_LONG) << " - " << NumToStr(&b, 255, HIGH_LONG);
    }
}

TEST(NumOracle, MultiplyAndDivide)
{
    Operands gen(2);
    for (int i = 0; i < ROUNDS; ++i) {
        const Num a = gen.ordinary();
        const Num b = gen.ordinary();
        Q qa, qb, r;
        toQ(a, qa.v);
        toQ(b, qb.v);
        Expect prod, quot;
        mpq_mul(r.v, qa.v, qb.v);
        toSevenGroups(r.v, true, prod);
        mpq_div(r.v, qa.v, qb.v);
        toSevenGroups(r.v, true, quot);
        ASSERT_TRUE(matches(a * b, prod))
            << NumToStr(&a, 255, HIGH_LONG) << " * " << NumToStr(&b, 255, HIGH_LONG);
        ASSERT_TRUE(matches(a / b, quot))
            << NumToStr(&a, 255, HIGH_LONG) << " / " << NumToStr(&b, 255, HIGH_LONG);
    }
}

TEST(NumOracle, RoundHalfAwayFromZero)
{
    Operands gen(3);
    for (int i = 0; i < ROUNDS; ++i) {
        const Num x = gen.ordinary();
        const int d = gen.pick(-30, 40);
        Q qx, unit, t;
        toQ(x, qx.v);
        // unit = 10^-d
        Z p;
        mpz_ui_pow_ui(p.v, 10, static_cast<unsigned long>(d < 0 ? -d : d));
        mpq_set_z(unit.v, p.v);
        if (d > 0)
            mpq_inv(unit.v, unit.v);
        mpq_div(t.v, qx.v, unit.v);
        // round |t| half up, keep the sign
        Z q, r;
        mpz_tdiv_qr(q.v, r.v, mpq_numref(t.v), mpq_denref(t.v));
        mpz_abs(r.v, r.v);
        mpz_mul_ui(r.v, r.v, 2);
        if (mpz_cmp(r.v, mpq_denref(t.v)) >= 0) {
            if (mpq_sgn(t.v) < 0)
                mpz_sub_ui(q.v, q.v, 1);
            else
                mpz_add_ui(q.v, q.v, 1);
        }
        Q exact;
        mpq_set_z(exact.v, q.v);
        mpq_mul(exact.v, exact.v, unit.v);
        Expect want;
        // Every rounded result has fewer significant digits than x had
        // (or is one unit), so the seven-group step changes nothing.
        toSevenGroups(exact.v, false, want);
        ASSERT_TRUE(matches(x.round(d), want)) << NumToStr(&x, 255, HIGH_LONG) << " round " << d;
    }
}

TEST(NumOracle, ParseCutsAfterSevenGroups)
{
    Operands gen(4);
    for (int i = 0; i < ROUNDS; ++i) {
        const std::string s = gen.text();
        const Num x(s.c_str());
        // The exact value of the text.
        Q exact;
        {
            std::string digits;
            long scale = 0;
            bool point = false;
            for (char c : s) {
                if (c == '.')
                    point = true;
                else if (c != '-') {
                    digits += c;
                    if (point)
                        ++scale;
                }
            }
            Z m, p;
            mpz_set_str(m.v, digits.c_str(), 10);
            mpz_ui_pow_ui(p.v, 10, static_cast<unsigned long>(scale));
            mpq_set_num(exact.v, m.v);
            mpq_set_den(exact.v, p.v);
            mpq_canonicalize(exact.v);
            if (s[0] == '-')
                mpq_neg(exact.v, exact.v);
        }
        Expect want;
        toSevenGroups(exact.v, false, want);
        ASSERT_TRUE(matches(x, want)) << s;
    }
}
