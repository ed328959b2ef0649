#pragma once

// The moods a song section can have. Inside the program they are an enum; the
// text keys of MOOD_KEYS appear only at the edges (section records, log
// lines, report).

#include <array>
#include <optional>
#include <string_view>

#include "app/core/choices.h"

namespace kestrun {

// In the fixed order that also breaks ties between equal scores.
enum class Mood { energetic, aggressive, epic, happy, melancholic, calm };

inline constexpr std::array<KeyOf<Mood>, 6> MOOD_KEY_TABLE = {{
    {Mood::energetic, "energetic"},
    {Mood::aggressive, "aggressive"},
    {Mood::epic, "epic"},
    {Mood::happy, "happy"},
    {Mood::melancholic, "melancholic"},
    {Mood::calm, "calm"},
}};

constexpr std::string_view key_of(Mood value) { return key_in(MOOD_KEY_TABLE, value); }

// The mood of a text key; absent for a key that names none.
constexpr std::optional<Mood> parse_mood(std::string_view key) { return value_in(MOOD_KEY_TABLE, key); }

}  // namespace kestrun
