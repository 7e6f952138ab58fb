// json.h - a small JSON value for the tool's --json output: objects keep the
// order in which their members were added, so the output reads like the text.
#ifndef VELMARIN_APP_JSON_H
#define VELMARIN_APP_JSON_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmarin_app {

class Json {
public:
    Json();  // null
    Json(bool value);
    Json(int value);
    Json(std::int64_t value);
    Json(double value);  // a non-finite value is written as null
    Json(const char* value);
    Json(std::string value);

    static Json array();
    static Json object();

    // Appends to an array.
    Json& push(Json value);
    // Adds a member to an object; returns *this for chaining.
    Json& set(const std::string& key, Json value);

    // Two-space indented text, ending without a newline.
    std::string dump() const;

private:
    enum class Type { Null, Bool, Integer, Real, String, Array, Object };
    void write(std::string& out, int indent) const;

    Type type_;
    bool bool_ = false;
    std::int64_t integer_ = 0;
    double real_ = 0.0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// The JSON string literal of TEXT, quotes included.
std::string jsonQuoted(const std::string& text);

}  // namespace velmarin_app

#endif
