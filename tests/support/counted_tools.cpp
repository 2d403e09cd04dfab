/*
 * Writes two shell scripts into a temporary folder and reads back what they log. Each script first
 * appends its name to `starts` and its process id to `pids`, then goes on to its work, so a count
 * or id list covers the starts logged up to that moment.
 */
#include "support/counted_tools.h"

#include <fstream>

namespace cw::test {

namespace {

void write_tool(const std::filesystem::path& dir, std::string_view name, std::string_view body) {
    // The shell's own process id is the program's: the body runs in it or replaces it.
    std::string text = "echo " + std::string(name) + " >> '" + (dir / "starts").string() + "'\n" +
                       "echo $$ >> '" + (dir / "pids").string() + "'\n";
    if (body.empty())
        text += "exec /usr/bin/" + std::string(name) + " \"$@\"\n";
    else
        text += std::string(body) + "\n";
    write_script(dir / std::string(name), text);
}

}  // namespace

CountedTools::CountedTools(std::string_view ffmpeg_body, std::string_view ffprobe_body) {
    write_tool(dir_.path(), "ffmpeg", ffmpeg_body);
    write_tool(dir_.path(), "ffprobe", ffprobe_body);
}

std::size_t CountedTools::starts(std::string_view tool) const {
    // Before the first start there is no file, so the loop reads nothing and the count is 0.
    std::ifstream in(dir_ / "starts");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line == tool) ++n;
    return n;
}

std::vector<pid_t> CountedTools::pids() const {
    std::ifstream in(dir_ / "pids");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
}

}  // namespace cw::test
