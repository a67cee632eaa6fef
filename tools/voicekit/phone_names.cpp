// Cluster marks on phone names and the copy rows they need.
#include "tools/voicekit/phone_names.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace sontra::voicekit {

using Pair = std::pair<std::string, std::string>;

std::vector<std::string> name_list(const std::string& text) {
  std::string t = text;
  std::replace(t.begin(), t.end(), ',', ' ');
  std::istringstream in(t);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string plain_phone(const std::string& name) {
  size_t begin = 0, end = name.size();
  if (end > 1 && (name[0] == '_' || name[0] == '$')) ++begin;
  if (end - begin > 1 && name[end - 1] == '_') --end;
  return name.substr(begin, end - begin);
}

namespace {

/// The name whose mark counts for the left half of a diphone (the phone's
/// right side: "t_" for "_t_") and for the right half (its left side: "_t").
std::string left_key(const std::string& name) {
  const std::string plain = plain_phone(name);
  return name.size() > plain.size() && name.back() == '_' ? plain + "_" : plain;
}
std::string right_key(const std::string& name) {
  const std::string plain = plain_phone(name);
  return name.size() > plain.size() && name.front() != plain.front() ? name.front() + plain : plain;
}

/// The name itself, then its key, then the plain phone, without repeats.
std::vector<std::string> narrowing(const std::string& name, const std::string& key) {
  std::vector<std::string> list = {name};
  for (const auto& n : {key, plain_phone(name)})
    if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
  return list;
}

}  // namespace

std::vector<std::string> cluster_names(const std::vector<Pair>& pairs) {
  std::set<std::string> recorded, plain, marked;
  for (const auto& [l, r] : pairs) recorded.insert({l, r});
  for (const auto& n : recorded)
    if (plain_phone(n) == n) plain.insert(n);
  for (const auto& n : recorded)
    if (plain_phone(n) != n && plain.count(plain_phone(n))) marked.insert(n);
  for (const auto& n : plain)
    if (marked.count(n + "_") && marked.count("_" + n)) marked.insert("_" + n + "_");
  return {marked.begin(), marked.end()};
}

std::vector<Fallback> cluster_pairs(const std::vector<Pair>& pairs,
                                    const std::vector<Fallback>& fallbacks) {
  std::map<Pair, Pair> source;  // every pair that plays something, and what it plays
  for (const auto& p : pairs) source.emplace(p, p);
  for (const auto& f : fallbacks)
    source.emplace(Pair{f.left, f.right}, Pair{f.source_left, f.source_right});
  const std::vector<std::string> marked = cluster_names(pairs);
  if (marked.empty()) return {};
  std::set<std::string> names(marked.begin(), marked.end());
  for (const auto& [l, r] : pairs) {
    if (plain_phone(l) == l) names.insert(l);
    if (plain_phone(r) == r) names.insert(r);
  }
  std::vector<Fallback> out;
  for (const auto& a : names) {
    for (const auto& b : names) {
      if (plain_phone(a) == a && plain_phone(b) == b) continue;  // plain pairs stay as they are
      if (source.count({a, b})) continue;
      const auto lefts = narrowing(a, left_key(a));
      const auto rights = narrowing(b, right_key(b));
      // The fewest steps away from the exact names first, the left name kept
      // longer than the right one.
      const Pair* found = nullptr;
      for (size_t steps = 0; !found && steps < lefts.size() + rights.size() - 1; ++steps)
        for (size_t i = 0; !found && i <= steps; ++i) {
          if (i >= rights.size() || steps - i >= lefts.size()) continue;
          if (auto it = source.find({lefts[steps - i], rights[i]}); it != source.end())
            found = &it->second;
        }
      if (found) out.push_back({a, b, found->first, found->second});
    }
  }
  return out;
}

}  // namespace sontra::voicekit
