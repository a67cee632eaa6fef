// Phoneme renaming and cloning lists: ordered (from, to) pairs of phone
// names, parsed from texts such as "a A b B" (names separated by spaces or
// line feeds). Renaming replaces names in the diphone index; cloning makes
// a phone's diphones available under further names. Both rebuild the index.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/diphone_index.h"

namespace sontra {

struct PhonemeList {
  std::vector<std::string> names;  // from, to, from, to, ...; the list owns copies
};

std::unique_ptr<PhonemeList> init_PhonemeList();
/// Splits the text at spaces and line feeds (runs count as one) and takes the
/// names in pairs. Unless no_check, a from-name may appear once only (-1).
/// An unpaired last name ends with -6.
std::unique_ptr<PhonemeList> parse_PhonemeList(std::string_view text, bool no_check);
/// Appends copies of both names; returns 1.
int append_PhonemeList(PhonemeList& list, std::string_view from, std::string_view to,
                       bool no_check);
/// The to-name of the first pair whose from-name is name, or null.
const std::string* find_PhonemeList(const PhonemeList& list, std::string_view name);
/// Number of names held: twice the pairs.
int count_PhonemeList(const PhonemeList& list);
void close_PhonemeList(std::unique_ptr<PhonemeList>& list);

/// Renames both names of every entry (each name looked up once, so a list
/// "a b b a" swaps a and b) and rebuilds the index. Nothing for a null or
/// empty list.
void rename_DiphoneIndex(DiphoneIndex& index, const PhonemeList* list);
/// Adds, for every entry with from as a name, copies under to (to-R, L-to,
/// and to-to when both names are from) and rebuilds the index with exactly as
/// many slots as entries.
void clone_Phone(DiphoneIndex& index, std::string_view from, std::string_view to);
/// clone_Phone for each pair in order; nothing for a null list.
void clone_DiphoneIndex(DiphoneIndex& index, const PhonemeList* list);

}  // namespace sontra
