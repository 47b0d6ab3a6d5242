/*
 * Checks parse_shortcut on its own, with no X server: which texts become which modifier mask and X
 * keysym, the exact error text for each refusal, and the rule that a key which types or steers
 * needs Ctrl, Alt or Super. Expected keysyms come from the standard X11 keysym headers.
 */
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "shell/shortcut.h"

namespace shell {
namespace {

// One table row: the text to parse and the modifier bits and keysym it must produce.
struct Parsed {
    std::string text;
    std::uint32_t modifiers;
    std::uint32_t keysym;
};

TEST(ShortcutParser, ReadsModifiersAndOneKeyInAnyCase) {
    // The cases cover any letter case, spaces around parts, the Command/Cmd aliases read as
    // Control, Meta read as Super, names such as KeyA or Digit0, and media key names mapped to
    // XF86 keysyms.
    const std::vector<Parsed> cases = {
        {"Alt+C", shortcut_alt, XK_c},
        {"alt+c", shortcut_alt, XK_c},
        {"Ctrl+Shift+F9", shortcut_control | shortcut_shift, XK_F9},
        {"CommandOrControl+S", shortcut_control, XK_s},
        {"CmdOrCtrl+Shift+1", shortcut_control | shortcut_shift, XK_1},
        {"Super+Print", shortcut_super, XK_Print},
        {" Control + Alt + Delete ", shortcut_control | shortcut_alt, XK_Delete},
        {"F24", 0, XK_F24},
        {"Ctrl+Shift+KeyA", shortcut_control | shortcut_shift, XK_a},
        {"Ctrl+Digit0", shortcut_control, XK_0},
        {"Alt+Space", shortcut_alt, XK_space},
        {"Meta+PageDown", shortcut_super, XK_Next},
        {"Ctrl+Numpad5", shortcut_control, XK_KP_5},
        {"Alt+Plus", shortcut_alt, XK_plus},
        {"F9", 0, XK_F9},
        {"Shift+F1", shortcut_shift, XK_F1},
        {"Print", 0, XK_Print},
        {"Pause", 0, XK_Pause},
        {"ScrollLock", 0, XK_Scroll_Lock},
        {"MediaPlayPause", 0, XF86XK_AudioPlay},
        {"VolumeMute", 0, XF86XK_AudioMute},
        {"MediaTrackPrevious", 0, XF86XK_AudioPrev},
    };
    for (const auto& c : cases) {
        // A failure shows the parser's own error text next to the input.
        const auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
    }
    // The id ignores case, so "Alt+C" and "alt+c" name the same shortcut, while a different
    // modifier gives a different id.
    EXPECT_EQ(parse_shortcut("Alt+C")->id(), parse_shortcut("alt+c")->id());
    EXPECT_NE(parse_shortcut("Alt+C")->id(), parse_shortcut("Ctrl+C")->id());
}

TEST(ShortcutParser, RefusesEmptyAndUnreadableTextsSayingWhy) {
    // Blank text gives its own message without the quoted input; every other refusal quotes the
    // text and names the part at fault.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the shortcut is empty"},
        {"   ", "the shortcut is empty"},
        {"Alt+", "invalid shortcut \"Alt+\": a part between the \"+\" signs is empty"},
        {"Alt++C", "invalid shortcut \"Alt++C\": a part between the \"+\" signs is empty"},
        {"Ctrl+Shift", "invalid shortcut \"Ctrl+Shift\": it ends with the modifier \"Shift\", not a key"},
        {"Alt+Foo", "invalid shortcut \"Alt+Foo\": unknown key \"Foo\""},
        {"C+Alt", "invalid shortcut \"C+Alt\": \"C\" is not a modifier; only the last part is the key"},
        {"F25", "invalid shortcut \"F25\": unknown key \"F25\""},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_shortcut(text);
        // ASSERT stops at the first accepted text, because error() cannot be read from a success.
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text(), error);
    }
}

// A grab takes its key from every program, so a key that types or steers needs Ctrl, Alt or Super.
TEST(ShortcutParser, RefusesAnOrdinaryKeyWithoutCtrlAltOrSuper) {
    for (const char* text : {"x", "A", "Shift+X", "shift+1", "Space", "Enter", "Escape", "Delete", "Left", "Numpad5",
                             "Shift+Tab", "Plus"}) {
        const auto parsed = parse_shortcut(text);
        ASSERT_FALSE(parsed) << text;
        // The key is the text after the last "+"; with no "+", rfind gives npos and npos + 1 wraps
        // to 0, so "x" gives "x" and "Shift+X" gives "X".
        const std::string key = std::string(text).substr(std::string(text).rfind('+') + 1);
        EXPECT_EQ(parsed.error().text(),
                  "invalid shortcut \"" + std::string(text) + "\": \"" + key +
                      "\" needs Ctrl, Alt or Super, or it would be taken from every program; only "
                      "function keys, Print, Pause, Scroll Lock and media keys work alone");
    }
}

}  // namespace
}  // namespace shell
