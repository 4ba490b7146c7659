// Keys given twice in one object of a patch: JSON keeps the last one, which
// hides a typo or a pasted section; the parser refuses it and says where.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/ostra/patch_parser.h"

namespace ostra::cli::parser {

namespace {

struct Level {
    bool object = false;
    std::set<std::string> keys;
    std::string key;   // the member being read (objects)
    size_t index = 0;  // the element being read (arrays)
};

// "modules.loader.set" or "outputs[1]": where the innermost value is.
std::string placeOf(const std::vector<Level>& levels) {
    std::string where;
    for (const Level& l : levels) {
        if (&l == &levels.back()) break;
        if (l.object) where.append(where.empty() ? "" : ".").append(l.key);
        else where.append("[").append(std::to_string(l.index)).append("]");
    }
    return where;
}

}  // namespace

json::parser_callback_t Parser::refuseDuplicateKeys() const {
    auto levels = std::make_shared<std::vector<Level>>();
    return [this, levels](int, json::parse_event_t event, json& parsed) {
        std::vector<Level>& ls = *levels;
        auto elementDone = [&] {
            if (!ls.empty() && !ls.back().object) ++ls.back().index;
        };
        switch (event) {
            case json::parse_event_t::object_start: ls.push_back({true, {}, {}, 0}); break;
            case json::parse_event_t::array_start: ls.push_back({false, {}, {}, 0}); break;
            case json::parse_event_t::key: {
                if (ls.empty()) break;
                const std::string key = parsed.get<std::string>();
                if (!ls.back().keys.insert(key).second) {
                    const std::string where = placeOf(ls);
                    fail(where, "the key \"" + key + "\" is given twice" + (where.empty() ? " in the patch" : ""));
                }
                ls.back().key = key;
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!ls.empty()) ls.pop_back();
                elementDone();
                break;
            case json::parse_event_t::value: elementDone(); break;
        }
        return true;
    };
}

}  // namespace ostra::cli::parser
