// Onset-cluster names for pho text written with plain phone names.
//
// Voices recorded with consonant clusters (kal, ked) have marked names for
// consonants that open a syllable together: "x_" before another consonant of
// the onset, "_x_" between two, "_x" after one ("stray" is "s_ _t_ _r ey").
// Their recordings are clearer than the plain pairs said across a syllable
// break. A pho file written with plain names never reaches them; this rewrite
// gives it the marked names where the voice has every diphone they need.
//
// Where the pho's words are known, the syllables of the English front end's
// analysis of them say which consonants open a syllable together (the pho's
// phones are matched to the analysis'; phones that do not match fall back to
// the rule). Where only the phones are known, a rule does: in each run of
// consonants before a vowel, the longest end of the run that English lets
// open a syllable ("s t r", "p l", "k w") is taken as the onset.
//
// Only phone names change: every other byte of the text (durations, pitch
// points, comments, flush lines, line ends) stays as it was. Names that are
// already marked, and silences, are left alone. Speaking the result is
// opting in: the sontra program speaks any pho text exactly as it is given.
#pragma once

#include <string>
#include <string_view>

#include <sontra/sontra.hpp>

namespace sontra {

/// The pho text with the voice's onset-cluster names. text: the words the pho
/// says (any number of sentences), or empty when unknown.
SONTRA_API std::string use_cluster_names_in_pho(std::string_view pho, const Voice& voice,
                                                std::string_view text = {});

}  // namespace sontra
