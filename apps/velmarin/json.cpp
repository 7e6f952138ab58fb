// json.cpp - writing of the tool's JSON output.
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmarin_app {

// Builds a JSON value as a tree and writes it as indented text. A type tag chosen at construction
// decides which of the data fields counts; the others keep their defaults. Arrays and objects
// start empty and own their children by value, and dump walks the tree through write, which calls
// itself one level deeper for each child.
Json::Json() : type_(Type::Null) {}
Json::Json(bool value) : type_(Type::Bool), bool_(value) {}
Json::Json(int value) : type_(Type::Integer), integer_(value) {}
Json::Json(std::int64_t value) : type_(Type::Integer), integer_(value) {}
Json::Json(double value) : type_(std::isfinite(value) ? Type::Real : Type::Null), real_(value) {}
Json::Json(const char* value) : type_(Type::String), string_(value) {}
Json::Json(std::string value) : type_(Type::String), string_(std::move(value)) {}

Json Json::array() {
    Json j;
    j.type_ = Type::Array;
    return j;
}

Json Json::object() {
    Json j;
    j.type_ = Type::Object;
    return j;
}

// The type is not checked: write prints these items only when the value was made by array().
Json& Json::push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

// Appends without looking for the key, so a key set twice is written twice.
Json& Json::set(const std::string& key, Json value) {
    members_.emplace_back(key, std::move(value));
    return *this;
}

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative; unsigned, it stays within
        // 0xff and fits the four hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            // Control characters, and bytes that would not be valid UTF-8 alone.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {
void newline(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}
}  // namespace

void Json::write(std::string& out, int indent) const {
    switch (type_) {
    case Type::Null: out += "null"; return;
    case Type::Bool: out += bool_ ? "true" : "false"; return;
    case Type::Integer: out += std::to_string(integer_); return;
    case Type::Real: {
        // Shortest text that reads back as the same double: 6.4, not 6.4000000000000004.
        char buffer[32];
        // to_chars writes no terminator, so the end of the text comes from result.ptr. A whole
        // number gets no decimal point: 20.0 is written as 20.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, real_);
        out.append(buffer, result.ptr);
        return;
    }
    case Type::String: out += jsonQuoted(string_); return;
    case Type::Array:
        out += '[';
        for (std::size_t i = 0; i < items_.size(); ++i) {
            newline(out, indent + 1);
            items_[i].write(out, indent + 1);
            if (i + 1 < items_.size()) out += ',';
        }
        // An empty array skips this line break and stays [] on one line; an empty object does
        // likewise.
        if (!items_.empty()) newline(out, indent);
        out += ']';
        return;
    case Type::Object:
        out += '{';
        for (std::size_t i = 0; i < members_.size(); ++i) {
            newline(out, indent + 1);
            out += jsonQuoted(members_[i].first) + ": ";
            members_[i].second.write(out, indent + 1);
            if (i + 1 < members_.size()) out += ',';
        }
        if (!members_.empty()) newline(out, indent);
        out += '}';
        return;
    }
}

std::string Json::dump() const {
    std::string out;
    write(out, 0);
    return out;
}

}  // namespace velmarin_app
