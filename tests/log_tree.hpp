#pragma once
// A reader for the log's nested-brace notation, so tests can look at items, not bytes.

#include <string>
#include <vector>

namespace aviary::test {

struct Node {
    std::string text; // a leaf: the number or name as written
    std::vector<Node> items;
    bool leaf() const { return items.empty() && !text.empty(); }
};

// Parses a sequence of top-level lists (one per run); line breaks are ignored.
inline std::vector<Node> parseLog(const std::string& log) {
    std::vector<Node> runs;
    std::vector<Node> stack;
    std::string token;
    auto flushToken = [&] {
        if (!token.empty()) {
            stack.back().items.push_back(Node{token, {}});
            token.clear();
        }
    };
    for (char c : log) {
        if (c == '{') {
            stack.emplace_back();
        } else if (c == '}') {
            flushToken();
            Node done = std::move(stack.back());
            stack.pop_back();
            if (stack.empty()) {
                runs.push_back(std::move(done));
            } else {
                stack.back().items.push_back(std::move(done));
            }
        } else if (c == ',') {
            flushToken();
        } else if (c != '\n') {
            token += c;
        }
    }
    return runs;
}

inline std::vector<std::string> leaves(const Node& list) {
    std::vector<std::string> out;
    for (const Node& n : list.items) {
        out.push_back(n.text);
    }
    return out;
}

} // namespace aviary::test
