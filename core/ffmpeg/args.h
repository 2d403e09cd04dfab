// An FFmpeg command line written as one text, cut into words without any shell, and the
// placeholder names of the system prompt taken out again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cw::ffmpeg::args {

struct ArgsError {
    enum class Kind { ForbiddenChar, UnclosedQuote };
    Kind kind = Kind::UnclosedQuote;
    char32_t character = 0;  // ForbiddenChar only
    std::string message() const;
};

// Words of the text; quotes only group blanks, nothing is expanded. Refuses the shell's
// characters ($ & ` |) and control characters other than the tab; a '|' passes only in
// the arguments of a pan filter, read as a filter graph.
Result<std::vector<std::string>, ArgsError> split(std::string_view text);

// One text that `split` reads back into exactly these words: a word holding a blank, a tab
// or a quote (or an empty one) is written in single quotes, each single quote of it as a
// double-quoted piece of the same word.
std::string join(const std::vector<std::string>& words);

struct Cleaned {
    std::vector<std::string> words;
    bool changed = false;
};

// Removes {input_file}, {output_file} and {current_file}, then every -i left without a value.
Cleaned clean_placeholders(std::vector<std::string> words);

}  // namespace cw::ffmpeg::args
