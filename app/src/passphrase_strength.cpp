#include "app/passphrase_strength.h"

#include <zxcvbn.h>

#include <cmath>
#include <string.h>  // explicit_bzero
#include <vector>

namespace mirel {

namespace {

// zxcvbn's score boundaries, in guesses.
constexpr double kScoreGuesses[] = {1e3, 1e6, 1e8, 1e10};

int ScoreOf(double bits) {
    const double guesses = std::exp2(bits);
    int score = 0;
    while (score < 4 && guesses >= kScoreGuesses[score]) ++score;
    return score;
}

// The sentence for the pattern that covers most of the passphrase: that is what a guesser
// tries first.
std::string WarningFor(const ZxcMatch_t* matches, std::size_t length) {
    ZxcTypeMatch_t worst = BRUTE_MATCH;
    int worstLength = 0;
    for (const ZxcMatch_t* match = matches; match; match = match->Next) {
        // A part said again ("abcabc", "aaaa") is flagged on top of what the part is.
        const auto type = (match->Type & MULTIPLE_MATCH) ? REPEATS_MATCH
                                                         : static_cast<ZxcTypeMatch_t>(match->Type);
        if (type == BRUTE_MATCH || type == NON_MATCH || type == LONG_PWD_MATCH) continue;
        if (match->Length > worstLength) {
            worst = type;
            worstLength = match->Length;
        }
    }
    const bool whole = static_cast<std::size_t>(worstLength) == length;
    const char* reason = "It is short enough to be found by trying every combination.";
    switch (worst) {
        case DICTIONARY_MATCH:
        case USER_MATCH:
            reason = whole ? "A common word or name on its own is guessed in moments."
                           : "Common words and names are among the first guesses.";
            break;
        case DICT_LEET_MATCH:
        case USER_LEET_MATCH:
            reason = "Look-alike swaps such as \"p4ssw0rd\" barely slow a guesser down.";
            break;
        case REPEATS_MATCH:
            reason = "Repeats such as \"aaa\" or \"abcabc\" are easy to guess.";
            break;
        case SEQUENCE_MATCH:
            reason = "Sequences such as \"abc\" or \"1234\" are easy to guess.";
            break;
        case SPATIAL_MATCH:
            reason = "Rows of keys such as \"qwerty\" are easy to guess.";
            break;
        case DATE_MATCH:
        case YEAR_MATCH:
            reason = "Dates and years are easy to guess.";
            break;
        default:
            break;
    }
    return std::string(reason) + " Add a few more words.";
}

}  // namespace

PassphraseRating PassphraseStrength(std::string_view passphrase) {
    PassphraseRating rating;
    if (passphrase.empty()) return rating;
    // zxcvbn reads a NUL-terminated string; the copy is wiped once rated.
    std::vector<char> text;
    text.reserve(passphrase.size() + 1);  // one allocation: no earlier copy left in freed memory
    text.assign(passphrase.begin(), passphrase.end());
    text.push_back('\0');
    ZxcMatch_t* matches = nullptr;
    rating.bits = ZxcvbnMatch(text.data(), nullptr, &matches);
    rating.score = ScoreOf(rating.bits);
    if (IsWeak(rating)) rating.warning = WarningFor(matches, passphrase.size());
    ZxcvbnFreeInfo(matches);
    explicit_bzero(text.data(), text.size());
    return rating;
}

const char* ScoreName(int score) {
    static const char* const names[] = {"Very weak", "Weak", "Somewhat weak", "Good", "Strong"};
    return names[score < 0 ? 0 : score > 4 ? 4 : score];
}

}  // namespace mirel
