/*
 * Reads a device list line by line: the first word picks the record kind, and every later word is
 * a key=value pair stored through the parser for its member's type. Each device line fills a fresh
 * device, while all server lines write into one shared set of options. The first bad line ends the
 * parse with a message naming it, and the caller's list is written only after the whole text has
 * passed.
 */
#include "sim/sim_device_list.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Decimal or 0x-hexadecimal, and within the member's type: strtoull alone would take a sign or spaces and
// wrap what does not fit, and a test would then run against another device than it wrote.
bool ParseValue(const std::string& text, uint32_t* value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good number. The end pointer must reach the terminator: "12ab" stops at 'a' and fails.
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed > std::numeric_limits<uint32_t>::max()) return false;
    *value = uint32_t(parsed);
    return true;
}

// Parses at full width first, so a value too large is refused instead of cut: 0x1284E is 75854,
// above 65535, and does not become 0x284E.
bool ParseValue(const std::string& text, uint16_t* value) {
    uint32_t wide = 0;
    if (!ParseValue(text, &wide) || wide > std::numeric_limits<uint16_t>::max()) return false;
    *value = uint16_t(wide);
    return true;
}

// A flag is read as a number and any nonzero one sets it; a word such as "true" fails because it
// does not start with a digit.
bool ParseValue(const std::string& text, bool* value) {
    uint32_t number = 0;
    if (!ParseValue(text, &number)) return false;
    *value = number != 0;
    return true;
}

bool ParseValue(const std::string& text, std::string* value) {
    *value = text;
    return true;
}

bool SetDeviceKey(SimListedDevice& device, const std::string& key, const std::string& value) {
    if (key == "name") return ParseValue(value, &device.name);
    if (key == "path") return ParseValue(value, &device.path);
// Each macro turns a key line of the headers into one comparison, and the member's type selects
// the ParseValue overload and with it the accepted range.
#define SIM_SET_CONFIG(name, type, member, initial) \
    if (key == #name) return ParseValue(value, &device.config.member);
#define SIM_SET_FAULT(name, type, member, initial) \
    if (key == #name) return ParseValue(value, &device.faults.member);
#define SIM_SET_SERVING(name, type, member, initial) \
    if (key == #name) return ParseValue(value, &device.serving.member);
    SIM_CONFIG_KEYS(SIM_SET_CONFIG)
    SIM_FAULT_KEYS(SIM_SET_FAULT)
    SIM_SERVING_KEYS(SIM_SET_SERVING)
#undef SIM_SET_CONFIG
#undef SIM_SET_FAULT
#undef SIM_SET_SERVING
    return false;
}

bool SetServerKey(SimServerOptions& options, const std::string& key, const std::string& value) {
    if (key == "transcript") return ParseValue(value, &options.transcript);
    if (key == "outdir") return ParseValue(value, &options.outdir);
    if (key == "stopfile") return ParseValue(value, &options.stopfile);
    if (key == "bus") return ParseValue(value, &options.bus);
    if (key == "flashbytes") return ParseValue(value, &options.flashBytes);
    if (key == "stopOnStdinClose") return ParseValue(value, &options.stopOnStdinClose);
    return false;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
        size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') at++;
        // A line that ends in blanks leaves an empty range here, which must not become a word: the
        // caller reads the first character of words[0].
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

}  // namespace

bool ParseSimDeviceList(const std::string& text, SimDeviceList* list, std::string* error) {
    SimDeviceList parsed;
    size_t lineStart = 0;
    int lineNumber = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        lineNumber++;
        // A list with CRLF line ends would otherwise carry the '\r' into its last value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = SplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        bool isDevice = words[0] == "device";
        if (!isDevice && words[0] != "server") {
            *error = where + "unknown record " + words[0];
            return false;
        }
        SimListedDevice device;
        for (size_t i = 1; i < words.size(); i++) {
            // Splits at the first '=', so a value may contain more of them. A word without one is
            // refused below, whatever its key.
            size_t equals = words[i].find('=');
            std::string key = equals == std::string::npos ? words[i] : words[i].substr(0, equals);
            std::string value = equals == std::string::npos ? std::string() : words[i].substr(equals + 1);
            bool ok = equals != std::string::npos &&
                      (isDevice ? SetDeviceKey(device, key, value) : SetServerKey(parsed.server, key, value));
            if (!ok) {
                *error = where + "bad word " + words[i];
                return false;
            }
        }
        if (isDevice) {
            if (device.name.empty()) {
                *error = where + "device without a name";
                return false;
            }
            // Only names are compared, and only with the devices accepted so far, so the error
            // names the later line.
            for (const SimListedDevice& earlier : parsed.devices) {
                if (earlier.name == device.name) {
                    *error = where + "device " + device.name + " given twice";
                    return false;
                }
            }
            // Done after all words are read, as path may come before or after name: name=a alone
            // gives \\.\pipe\a.
            if (device.path.empty()) device.path = "\\\\.\\pipe\\" + device.name;
            parsed.devices.push_back(device);
        }
    }
    *list = parsed;
    return true;
}
