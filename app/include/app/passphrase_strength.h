// How hard a passphrase is to guess, by libzxcvbn's estimate, as a score and a sentence a user can
// act on. No toolkit: the window's dialog and the terminal prompt both rate with it.
#pragma once

#include <string>
#include <string_view>

namespace mirel {

struct PassphraseRating {
    // 0 (guessed at once) to 4 (strong), from the estimated number of guesses on zxcvbn's own
    // scale: below 10^3, 10^6, 10^8, 10^10 guesses, and above.
    int score = 0;
    double bits = 0;      // the estimate itself: log2 of the guesses
    std::string warning;  // why it is weak and what helps; empty when not weak
};

// Below this score a passphrase counts as weak. Score 3 is zxcvbn's "safely unguessable" against an
// offline attack on a slow hash, which is what a sealed picture in other hands meets.
inline constexpr int kStrongEnoughScore = 3;

PassphraseRating PassphraseStrength(std::string_view passphrase);

inline bool IsWeak(const PassphraseRating& rating) { return rating.score < kStrongEnoughScore; }

// The meter's words for a score: "Very weak" to "Strong".
const char* ScoreName(int score);

}  // namespace mirel
