// The tokeniser: fold Latin-1 letters, split at word boundaries, keep the
// segments with an alphanumeric character, lower-case, drop stop words, stem,
// drop stems over 480 bytes, count.
#include <libstemmer.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "store/fts_index.h"
#include "store/fts_upkeep.h"
#include "store/word_break.h"
#include "value/ascii.h"
#include "value/hash_table.h"
#include "value/thread_state.h"

namespace kavrodb::store::fts_mod {
namespace {

// A term becomes part of an LMDB key in the postings table, and LMDB limits key length (511 bytes
// by default), so this bound has to leave room for the label and property ids beside the term.
constexpr std::size_t kMaxTermBytes = 480;

// Replacements of U+00C0..U+00FF (null: the character stays).
constexpr std::array<const char*, 64> kFold = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",         // C0..CF
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",  // D0..DF
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",         // E0..EF
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y",   // F0..FF
};

// U+00C0..U+00FF are encoded as C3 80..C3 BF.
std::string fold(std::string_view text) {
  // A replacement is one or two bytes for a two-byte letter, so the result is never longer than
  // the input and the reserve suffices.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // C3 is a lead byte and cannot occur as a continuation byte, so a plain byte scan finds whole
    // characters only. "É" is C3 89: 0x89 - 0x80 = 9 picks "e", already in lower case. A C3 at the
    // very end of the text, or before a byte outside 80..BF, is copied as it stands.
    if (static_cast<unsigned char>(text[i]) == 0xC3 && i + 1 < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + 1]);
      if (b >= 0x80 && b <= 0xBF && kFold[b - 0x80] != nullptr) {
        out += kFold[b - 0x80];
        ++i;
        continue;
      }
    }
    // Also reached for U+00D7 and U+00F7, whose entries are null: the C3 is copied here and the
    // second byte on the next round.
    out += text[i];
  }
  return out;
}

// `word` must not be a view into `out`, which is cleared first. The ASCII path reuses the capacity
// of `out`; other words go through the full Unicode mapping.
void lower(std::string_view word, std::string& out) {
  out.clear();
  if (std::all_of(word.begin(), word.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    for (char ch : word) out += value::ascii_lower(ch);
    return;
  }
  out = lower_case(word);
}

// Words are looked up here after lower-casing and before stemming, so inflected forms need entries
// of their own ("be", "been", "being"). Changing a list changes the terms of texts already
// indexed, and unindex_node finds old postings by tokenising the old text again.
constexpr std::string_view kEnglish[] = {
    "a",          "about",   "above",     "after",   "again",    "against",    "all",    "am",
    "an",         "and",     "any",       "are",     "aren't",   "as",         "at",     "be",
    "because",    "been",    "before",    "being",   "below",    "between",    "both",   "but",
    "by",         "can't",   "cannot",    "could",   "couldn't", "did",        "didn't", "do",
    "does",       "doesn't", "doing",     "don't",   "down",     "during",     "each",   "few",
    "for",        "from",    "further",   "had",     "hadn't",   "has",        "hasn't", "have",
    "haven't",    "having",  "he",        "he'd",    "he'll",    "he's",       "her",    "here",
    "here's",     "hers",    "herself",   "him",     "himself",  "his",        "how",    "how's",
    "i",          "i'd",     "i'll",      "i'm",     "i've",     "if",         "in",     "into",
    "is",         "isn't",   "it",        "it's",    "its",      "itself",     "let's",  "me",
    "more",       "most",    "mustn't",   "my",      "myself",   "no",         "nor",    "not",
    "of",         "off",     "on",        "once",    "only",     "or",         "other",  "ought",
    "our",        "ours",    "ourselves", "out",     "over",     "own",        "same",   "shan't",
    "she",        "she'd",   "she'll",    "she's",   "should",   "shouldn't",  "so",     "some",
    "such",       "than",    "that",      "that's",  "the",      "their",      "theirs", "them",
    "themselves", "then",    "there",     "there's", "these",    "they",       "they'd", "they'll",
    "they're",    "they've", "this",      "those",   "through",  "to",         "too",    "under",
    "until",      "up",      "very",      "was",     "wasn't",   "we",         "we'd",   "we'll",
    "we're",      "we've",   "were",      "weren't", "what",     "what's",     "when",   "when's",
    "where",      "where's", "which",     "while",   "who",      "who's",      "whom",   "why",
    "why's",      "with",    "won't",     "would",   "wouldn't", "you",        "you'd",  "you'll",
    "you're",     "you've",  "your",      "yours",   "yourself", "yourselves",
};
constexpr std::string_view kSpanish[] = {
    "el",    "la",       "los",      "las", "un",  "una", "unos",    "unas",  "y",    "o",
    "pero",  "si",       "de",       "del", "a",   "al",  "en",      "con",   "por",  "para",
    "como",  "es",       "esta",     "fue", "son", "sus", "mi",      "tu",    "su",   "nos",
    "me",    "te",       "se",       "lo",  "le",  "que", "este",    "aquel", "ella", "ellos",
    "ellas", "nosotros", "vosotros", "mis", "tus", "muy", "tambien", "donde",
};
constexpr std::string_view kFrench[] = {
    "le",  "la",  "les", "un",    "une",   "des",   "et",   "ou",   "mais", "si",   "de",   "du",
    "à",   "au",  "aux", "en",    "avec",  "par",   "pour", "comme", "est", "sont", "était", "été",
    "mon", "ton", "son", "mes",   "tes",   "ses",   "nous", "vous", "il",   "elle", "ils",  "elles",
    "se",  "y",   "que", "qui",   "ce",    "cette", "dans", "sur",  "pas",  "plus", "très", "donc",
};
constexpr std::string_view kGerman[] = {
    "der", "die", "das", "ein", "eine", "einer", "eines", "einem", "einen", "und", "oder", "aber",
    "wenn", "von", "vom", "zu", "zum", "zur", "in", "im", "mit", "für", "wie", "ist",
    "sind", "war", "gewesen", "mein", "dein", "sein", "ihr", "wir", "sie", "es", "er", "sich",
    "dass", "was", "wer", "aus", "bei", "nach", "um", "am", "an", "als", "auch", "so",
};
constexpr std::string_view kItalian[] = {
    "il", "la", "i", "gli", "le", "un", "uno", "una", "e", "o", "ma", "se",
    "di", "da", "in", "con", "su", "per", "tra", "fra", "come", "è", "sono", "era",
    "stato", "il mio", "mio", "tuo", "suo", "nostro", "vostro", "loro", "mi", "ti", "si", "ci",
    "vi", "lo", "che", "chi", "questo", "quello", "anche", "più", "non", "perché", "ed", "ad",
};
constexpr std::string_view kPortuguese[] = {
    "o", "a", "os", "as", "um", "uma", "uns", "umas", "e", "ou", "mas", "se",
    "de", "do", "da", "dos", "das", "em", "no", "na", "nos", "nas", "com", "por",
    "para", "como", "é", "são", "era", "foi", "meu", "teu", "seu", "nosso", "vosso", "me",
    "te", "lhe", "que", "quem", "este", "esta", "aquele", "também", "mais", "não", "porque", "sem",
};

// The set holds views, not copies, so the words must live as long as the set; the arrays above are
// static and do.
struct LanguageData {
  const char* stemmer;
  value::HashSet<std::string_view> stop_words;
  LanguageData(const char* s, std::span<const std::string_view> l)
      : stemmer(s), stop_words(l.begin(), l.end()) {}
};

// Index 0 is code 1 (english) ... index 5 is code 6 (portuguese).
const std::array<LanguageData, 6> kLanguages = {{
    {"english", kEnglish},
    {"spanish", kSpanish},
    {"french", kFrench},
    {"german", kGerman},
    {"italian", kItalian},
    {"portuguese", kPortuguese},
}};

// A Snowball stemmer is not thread-safe: each thread makes its own per
// language on first use and keeps it until the thread ends.
struct StemmerDeleter {
  void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};

// Slots follow the order of kLanguages; a null slot means this thread has not yet stemmed a word
// in that language.
struct Stemmers {
  std::array<std::unique_ptr<sb_stemmer, StemmerDeleter>, 6> of_language;
};
Stemmers& thread_stemmers() { return value::thread_object<Stemmers>(); }

// `index` is a position in kLanguages (0 to 5), not the stored language code, and is not checked
// here.
sb_stemmer& stemmer_for(std::size_t index) {
  auto& slot = thread_stemmers().of_language[index];
  if (!slot) {
    // "UTF_8" selects the stemmer variant for the encoding the words are in. If creation fails the
    // slot stays null, so a later call tries again.
    slot.reset(sb_stemmer_new(kLanguages[index].stemmer, "UTF_8"));
    if (!slot) throw std::bad_alloc();  // the names are known, so only memory can fail
  }
  return *slot;
}

// Stems of the words a thread met last, per language: text follows Zipf's law,
// so most words are stemmed again and again. Bounded; emptied when full.
class StemCache {
 public:
  // The stem stays valid until the next call.
  std::string_view stem(std::size_t index, const std::string& word) {
    // One map per language, because the same spelling can have different stems in two languages.
    auto& cache = caches_[index];
    // Together with kMaxEntries this bounds the memory: a language keeps at most 32768 words of at
    // most 64 bytes each. Longer words are stemmed anew every time.
    const bool cached = word.size() <= kMaxWordBytes;
    if (cached) {
      if (auto it = cache.find(word); it != cache.end()) return it->second;
      // Clearing happens only on a miss, just before a new entry is needed. It destroys the
      // strings behind stems returned earlier, which is why a result lasts only until the next
      // call.
      if (cache.size() >= kMaxEntries) cache.clear();
    }
    // The length cast below cannot overflow, since tokenize skips segments above a quarter of
    // INT32_MAX and so leaves room for growth in lower-casing.
    sb_stemmer& stemmer = stemmer_for(index);
    const sb_symbol* stem = sb_stemmer_stem(&stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                            static_cast<int>(word.size()));
    // Snowball returns null when it runs out of memory.
    if (stem == nullptr) throw std::bad_alloc();
    // The length belongs to the stemmer's latest result, so it is read after the stem call and
    // before any other.
    const std::string_view out(reinterpret_cast<const char*>(stem),
                               static_cast<std::size_t>(sb_stemmer_length(&stemmer)));
    if (!cached) return out;  // points into the stemmer until its next use
    // The stem is copied because the stemmer overwrites its buffer on the next call; the returned
    // view points at the map's own string.
    return cache.emplace(word, std::string(out)).first->second;
  }

 private:
  static constexpr std::size_t kMaxEntries = 1 << 15;
  static constexpr std::size_t kMaxWordBytes = 64;
  std::array<value::HashMap<std::string, std::string>, 6> caches_;
};

StemCache& thread_stems() { return value::thread_object<StemCache>(); }

// The callback asks for both per-thread holders but makes no Snowball stemmer; that waits for the
// first word of a language.
const value::ThreadStateSetup kThreadState([] {
  (void)thread_stemmers();
  (void)thread_stems();
});

}  // namespace

// The result must depend on text and language alone, because unindex_node calls this again on the
// old text to learn which postings to delete. "The Café, the cafe" in English gives one term with
// count 2: both "the" are stop words, and folding makes the other two words equal.
TermCounts tokenize(std::string_view text, std::uint8_t language) {
  StemCache& stems = thread_stems();
  // Code 4 (German) gives index 3; 0 or 9 gives index 0, English, the same reading as
  // Language::from_byte.
  const std::size_t index = (language >= 1 && language <= 6) ? language - 1u : 0u;
  const LanguageData& lang = kLanguages[index];
  TermCounts counts;
  // Folding changes byte offsets ("é" shrinks from two bytes to one), so segment positions refer
  // to `folded` and must not be applied to `text`.
  const std::string folded = fold(text);
  std::string word;
  for (const word_break::Segment& seg : word_break::segments(folded)) {
    // A word too long for the case mapper cannot stem to 480 bytes anyway.
    if (!seg.alnum || seg.end - seg.begin > INT32_MAX / 4) continue;
    lower(std::string_view(folded).substr(seg.begin, seg.end - seg.begin), word);
    if (lang.stop_words.contains(word)) continue;
    const std::string_view stem = stems.stem(index, word);
    // The limit is tested on the stem, so a longer word is kept when its stem fits.
    if (stem.size() > kMaxTermBytes) continue;
    // The copy is needed at once, because the next stem call may invalidate the view.
    ++counts[std::string(stem)];
  }
  return counts;
}

}  // namespace kavrodb::store::fts_mod
