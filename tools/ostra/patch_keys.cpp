// Keys given twice in one object of a patch: JSON keeps the last one, which
// hides a typo or a pasted section; the parser refuses it and says where.
// The patch is read through a SAX handler that checks each key and builds
// the document as json::parse does (a parse callback would make reading
// quadratic in the length of an array of objects).
#include <functional>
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

// "modules.loader.set" or "outputs[1]": the place of the innermost level.
std::string placeOf(const std::vector<Level>& levels) {
    std::string where;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const Level& l = levels[i];
        if (l.object) where.append(where.empty() ? "" : ".").append(l.key);
        else where.append("[").append(std::to_string(l.index)).append("]");
    }
    return where;
}

class KeyChecker {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<json>;
    KeyChecker(json& root, std::function<void(const std::string&, const std::string&)> fail) : dom_(root), fail_(std::move(fail)) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return value() && dom_.number_float(v, s); }
    bool string(json::string_t& v) { return value() && dom_.string(v); }
    bool binary(json::binary_t& v) { return value() && dom_.binary(v); }
    bool start_object(std::size_t n) {
        levels_.push_back({true, {}, {}, 0});
        return dom_.start_object(n);
    }
    bool key(json::string_t& k) {
        Level& l = levels_.back();
        if (!l.keys.insert(k).second) {
            const std::string where = placeOf(levels_);
            fail_(where, "the key \"" + k + "\" is given twice" + (where.empty() ? " in the patch" : ""));
        }
        l.key = k;
        return dom_.key(k);
    }
    bool end_object() {
        levels_.pop_back();
        return value() && dom_.end_object();
    }
    bool start_array(std::size_t n) {
        levels_.push_back({false, {}, {}, 0});
        return dom_.start_array(n);
    }
    bool end_array() {
        levels_.pop_back();
        return value() && dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        return dom_.parse_error(at, token, e);
    }

private:
    // A value ends an element of the array around it.
    bool value() {
        if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
        return true;
    }

    Dom dom_;
    std::function<void(const std::string&, const std::string&)> fail_;
    std::vector<Level> levels_;
};

}  // namespace

json Parser::parseRefusingDuplicateKeys(const std::string& text) const {
    json root;
    KeyChecker checker(root, [this](const std::string& where, const std::string& what) { fail(where, what); });
    json::sax_parse(text, &checker);
    return root;
}

}  // namespace ostra::cli::parser
