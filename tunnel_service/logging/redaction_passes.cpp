/*
 * Replaces secrets, addresses and named values in a text with fixed placeholders, one function for
 * each kind. A pass walks the text by index, hands the ranges to hide to a Rewriter and returns
 * the joined result, which can be the input of the next pass. Ranges must be handed over from left
 * to right without overlap, so a pass moves its index to the end of a range once it is replaced.
 * The character tests know ASCII only and ignore the locale, so the bytes of other UTF-8
 * characters count as word boundaries.
 */
#include "tunnel_service/logging/redaction_passes.h"

#include <array>
#include <vector>

namespace tunnelsvc::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Requires i < t.size(). No word starts at "port" in "myport", but one does in "my-port", as '-'
// is not a word character.
bool isWordStart(std::string_view t, std::size_t i) {
  return isWordChar(t[i]) && (i == 0 || !isWordChar(t[i - 1]));
}

// Only `text` is folded, so `lowerName` must already be lower case: "Host" equals "host", but a
// name passed as "Host" would never match.
bool equalsFolded(std::string_view text, std::string_view lowerName) {
  if (text.size() != lowerName.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (foldCase(text[i]) != lowerName[i]) {
      return false;
    }
  }
  return true;
}

bool endsWithFolded(std::string_view text, std::string_view lowerSuffix) {
  // The length test has to come first, or the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= lowerSuffix.size() &&
         equalsFolded(text.substr(text.size() - lowerSuffix.size()), lowerSuffix);
}

// Builds a pass's output: untouched runs of the input are copied in bulk,
// replaced ranges get their replacement text.
class Rewriter {
 public:
  // Only a view of the input is kept, so the text must outlive the Rewriter.
  explicit Rewriter(std::string_view text) : text_(text) { out_.reserve(text.size()); }
  // `from` must not lie before the end of the previous range, or the unsigned length wraps and
  // text is copied twice.
  void replace(std::size_t from, std::size_t to, std::string_view with) {
    out_.append(text_.substr(copied_, from - copied_));
    out_.append(with);
    copied_ = to;
  }
  // Moves the buffer out, so the object is spent after this call.
  std::string finish() {
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t copied_ = 0;
};

// First position >= from holding `c`, remembered across calls with growing
// `from` so that a scan never revisits text: the search stays linear.
class NextChar {
 public:
  NextChar(std::string_view text, char c) : text_(text), c_(c) {}
  std::size_t from(std::size_t pos) {
    // A remembered hit at or after `pos` is still the nearest one, and a remembered npos is final
    // because a later start cannot find more. With a hit at 9, from(2) and from(5) share one
    // search and from(10) starts another.
    if (!known_ || (found_ != npos && found_ < pos)) {
      found_ = text_.find(c_, pos);
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  char c_;
  bool known_ = false;
  std::size_t found_ = npos;
};

// ---- pass 1 ---------------------------------------------------------------

bool isPemLabelChar(char c) { return (c >= 'A' && c <= 'Z') || isDigit(c) || c == ' '; }

// End of a private-key marker "-----<kind> ...PRIVATE KEY-----" starting at p.
std::size_t pemMarkerEnd(std::string_view t, std::size_t p, std::string_view kind) {
  constexpr std::string_view kDashes = "-----";
  constexpr std::string_view kSuffix = "PRIVATE KEY";
  std::string_view rest = t.substr(p);
  if (!rest.starts_with(kDashes) || !rest.substr(kDashes.size()).starts_with(kind)) {
    return npos;
  }
  std::size_t q = p + kDashes.size() + kind.size();
  if (q >= t.size() || t[q] != ' ') {
    return npos;
  }
  // The label run stops at the closing dashes, since '-' is no label character. Both "PRIVATE KEY"
  // and "EC PRIVATE KEY" pass the suffix test below, while "PUBLIC KEY" fails it.
  const std::size_t runStart = ++q;
  while (q < t.size() && isPemLabelChar(t[q])) {
    ++q;
  }
  // Comparing the run length first keeps the suffix from reaching back before the label.
  if (q - runStart < kSuffix.size() || t.substr(q - kSuffix.size(), kSuffix.size()) != kSuffix ||
      !t.substr(q).starts_with(kDashes)) {
    return npos;
  }
  return q + kDashes.size();
}

// ---- passes 4 and 5 -------------------------------------------------------

constexpr std::array<std::string_view, 66> kSensitiveNames = {
    "host",          "endpoint",       "url",          "link",
    "path",          "token",          "accessToken",  "refreshToken",
    "password",      "credential",     "credentials",  "offerToken",
    "offerIdToken",  "deviceId",       "networkId",    "productID",
    "productId",     "priceId",        "ids",          "id",
    "loginId",       "pid",            "secret",       "code",
    "email",         "phone",          "serial",       "serialNumber",
    "deviceName",    "fingerprint",    "address",      "ip",
    "ipAddress",     "authUri",        "ssid",         "bssid",
    "mac",           "imei",           "imsi",         "privateKey",
    "private_key",   "publicKey",      "public_key",   "presharedKey",
    "preshared_key", "access_token",   "refresh_token", "serviceEndpoint",
    "service_endpoint", "network_id",  "service_virtual_ip", "client_virtual_ip",
    "allowedIPs",    "allowed_ip",     "dns",          "serverIp",
    "managerIp",     "rawServer",      "rawManager",   "resolvedServer",
    "resolvedManager", "serviceVirtualIP", "clientVirtualIP", "serviceIp",
    "clientIp",      "probeHost",
};

// Names match only from a word start, so "port" does not cover "grpcPort" and a compound needs its
// own entry.
constexpr std::array<std::string_view, 6> kPortNames = {
    "port", "rawPort", "grpcPort", "udpProbePort", "reportedPort", "probePort",
};

// Field names folded to lower case and bucketed by first letter, keeping the
// table order inside each bucket.
class FieldNameTable {
 public:
  template <std::size_t N>
  explicit FieldNameTable(const std::array<std::string_view, N>& names) {
    // Folding here and in startingWith makes the lookup independent of case: "accessToken" is
    // stored as "accesstoken" under 'a' and is also found from "AccessToken".
    for (std::string_view name : names) {
      std::string lower(name);
      for (char& c : lower) {
        c = foldCase(c);
      }
      buckets_[static_cast<unsigned char>(lower[0])].push_back(std::move(lower));
    }
  }
  const std::vector<std::string>& startingWith(char c) const {
    // The cast to unsigned char keeps bytes above 0x7F inside the 256 buckets, where a signed char
    // would give a negative index.
    return buckets_[static_cast<unsigned char>(foldCase(c))];
  }

 private:
  std::array<std::vector<std::string>, 256> buckets_;
};

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool endsFieldValue(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == '|';
}

// End of the value when `name` (length len) at i is followed by an optional
// run of spaces/tabs, '=' or ':', spaces/tabs and a non-empty value; else npos.
std::size_t namedValueEnd(std::string_view t, std::size_t i, std::size_t len) {
  std::size_t j = i + len;
  while (j < t.size() && isSpaceOrTab(t[j])) {
    ++j;
  }
  if (j >= t.size() || (t[j] != '=' && t[j] != ':')) {
    return npos;
  }
  ++j;
  while (j < t.size() && isSpaceOrTab(t[j])) {
    ++j;
  }
  // A colon does not end a value, so in "host = a.b:80, up" the value is "a.b:80". If an end
  // character follows the separator directly, the value is empty and the field is left alone.
  std::size_t v = j;
  while (v < t.size() && !endsFieldValue(t[v])) {
    ++v;
  }
  return v > j ? v : npos;
}

// With "host" in the table, "Host : db1, up" becomes "Host=<hidden>, up": the range runs from the
// end of the name to the end of the value, so the blanks around the separator vanish.
std::string hideNamedFields(std::string_view t, const FieldNameTable& names,
                            std::string_view replacement) {
  const std::string separatorAndReplacement = "=" + std::string(replacement);
  Rewriter out(t);
  std::size_t i = 0;
  while (i < t.size()) {
    if (isWordStart(t, i)) {
      bool replaced = false;
      for (const std::string& name : names.startingWith(t[i])) {
        // substr stops at the end of the text, so a remainder shorter than the name fails the
        // length comparison.
        if (!equalsFolded(t.substr(i, name.size()), name)) {
          continue;
        }
        const std::size_t valueEnd = namedValueEnd(t, i, name.size());
        // A name that is only a prefix must not end the search. For "ipAddress=x" the entry "ip"
        // matches two letters but finds no separator after them, and the later entry "ipAddress"
        // then succeeds.
        if (valueEnd == npos) {
          continue;
        }
        // The name keeps its own spelling; what follows it becomes "=" + replacement.
        out.replace(i + name.size(), valueEnd, separatorAndReplacement);
        // Resuming behind the value keeps names inside it from matching: "url=host:5" is one
        // field, not two.
        i = valueEnd;
        replaced = true;
        break;
      }
      if (replaced) {
        continue;
      }
    }
    ++i;
  }
  return out.finish();
}

// ---- passes 3 and 7 -------------------------------------------------------

bool isBase64Char(char c) { return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '/' || c == '='; }
// '=' is left out, unlike in isBase64Char, because hideBase64Keys accepts it only as the last
// character.
bool isKeyBodyChar(char c) { return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '/' || c == '_'; }

// ---- pass 8 ---------------------------------------------------------------

bool isJwtChar(char c) { return isWordChar(c) || c == '-'; }

// Returns `p` itself when no token character stands there, which is how the caller notices an
// empty part. The dot is not a token character and so separates the parts.
std::size_t jwtRunEnd(std::string_view t, std::size_t p) {
  while (p < t.size() && isJwtChar(t[p])) {
    ++p;
  }
  return p;
}

// ---- pass 10 --------------------------------------------------------------

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks characters, not grouping: hex digits and colons only, with at least one colon before the
// last position. "::1" and "12:30" pass, "abc" and "12:" do not.
bool looksLikeIpv6(std::string_view inner) {
  if (inner.empty()) {
    return false;
  }
  bool innerColon = false;
  for (std::size_t k = 0; k < inner.size(); ++k) {
    if (inner[k] == ':') {
      innerColon = innerColon || k + 1 < inner.size();
    } else if (!isHexDigit(inner[k])) {
      return false;
    }
  }
  return innerColon;
}

}  // namespace

std::string hidePemPrivateKeys(std::string_view t) {
  Rewriter out(t);
  for (std::size_t i = t.find('-'); i != npos; i = t.find('-', i)) {
    const std::size_t beginEnd = pemMarkerEnd(t, i, "BEGIN");
    if (beginEnd == npos) {
      // Advancing by one dash lets a marker behind extra dashes match: in "------BEGIN" the second
      // dash is tried next.
      ++i;
      continue;
    }
    // Without an END marker the block reaches to the end of the text, so a key that was cut off is
    // still hidden.
    std::size_t blockEnd = t.size();
    for (std::size_t d = t.find('-', beginEnd); d != npos; d = t.find('-', d + 1)) {
      // Any private-key END marker closes the block; its label is not compared with the one after
      // BEGIN.
      const std::size_t endEnd = pemMarkerEnd(t, d, "END");
      if (endEnd != npos) {
        blockEnd = endEnd;
        break;
      }
    }
    out.replace(i, blockEnd, "<private-key>");
    i = blockEnd;
  }
  return out.finish();
}

// Tests the end of a word, so prefixed names match too. The text "clientPrivateKey": "abc", quotes
// included, becomes "clientPrivateKey=<hidden>" with the outer quotes left, because the range
// starts at the quote after the name and stops before the one after the value.
std::string hidePrivateKeyFields(std::string_view t) {
  // Tab to carriage return includes the line feed, so a value on the line after its name is found
  // as well.
  const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto isQuote = [](char c) { return c == '"' || c == '\''; };
  Rewriter out(t);
  std::size_t i = 0;
  while (i < t.size()) {
    if (!isWordStart(t, i)) {
      ++i;
      continue;
    }
    std::size_t wordEnd = i;
    while (wordEnd < t.size() && isWordChar(t[wordEnd])) {
      ++wordEnd;
    }
    const std::string_view word = t.substr(i, wordEnd - i);
    // Set before the tests, so that each `continue` below leaves the whole word behind and the
    // scan moves on.
    i = wordEnd;
    if (!endsWithFolded(word, "privatekey") && !endsWithFolded(word, "private_key")) {
      continue;
    }
    std::size_t j = wordEnd;
    if (j < t.size() && isQuote(t[j])) {
      ++j;
    }
    while (j < t.size() && isBlank(t[j])) {
      ++j;
    }
    if (j >= t.size() || (t[j] != '=' && t[j] != ':')) {
      continue;
    }
    ++j;
    while (j < t.size() && isBlank(t[j])) {
      ++j;
    }
    if (j < t.size() && isQuote(t[j])) {
      ++j;
    }
    std::size_t v = j;
    while (v < t.size() && !isBlank(t[v]) && t[v] != ',' && t[v] != '|' && t[v] != ';' &&
           !isQuote(t[v])) {
      ++v;
    }
    // An empty value, as in privateKey="", leaves the text unchanged.
    if (v == j) {
      continue;
    }
    // Quotes, blanks and the separator between word and value are dropped.
    out.replace(wordEnd, v, "=<hidden>");
    i = v;
  }
  return out.finish();
}

std::string hideEd25519Pkcs8Keys(std::string_view t) {
  constexpr std::string_view kHeader = "MC4CAQAwBQYDK2VwBCIEI";
  Rewriter out(t);
  std::size_t i = 0;
  // The header is matched with exact case and at any position, even inside a word.
  for (std::size_t hit = t.find(kHeader); hit != npos; hit = t.find(kHeader, i)) {
    i = hit + kHeader.size();
    // Takes the rest of the run with its '=' padding, whatever its length, whereas hideBase64Keys
    // fits exactly 44 characters.
    while (i < t.size() && isBase64Char(t[i])) {
      ++i;
    }
    out.replace(hit, i, "<key>");
  }
  return out.finish();
}

std::string hideSensitiveFields(std::string_view t) {
  // Built once on the first call. C++ makes concurrent first calls wait for the initialization,
  // and afterwards the table is only read.
  static const FieldNameTable names(kSensitiveNames);
  return hideNamedFields(t, names, "<hidden>");
}

std::string hidePortFields(std::string_view t) {
  static const FieldNameTable names(kPortNames);
  return hideNamedFields(t, names, "<value>");
}

std::string hidePeerLists(std::string_view t) {
  constexpr std::string_view kOpen = "peer(";
  Rewriter out(t);
  NextChar close(t, ')');
  for (std::size_t i = t.find(kOpen); i != npos; i = t.find(kOpen, i)) {
    // Needs at least one character after the opening parenthesis.
    const std::size_t c = i + kOpen.size() < t.size() ? close.from(i + kOpen.size()) : npos;
    // The list ends at the first ')'. Without one the text stays as it is, and `close` remembers
    // the miss, so further "peer(" starts cost no new search.
    if (c == npos) {
      ++i;
      continue;
    }
    out.replace(i, c + 1, "peer(<hidden>)");
    i = c + 1;
  }
  return out.finish();
}

std::string hideBase64Keys(std::string_view t) {
  constexpr std::size_t kKeyLength = 44;
  Rewriter out(t);
  std::size_t i = 0;
  while (i < t.size()) {
    // Padded Base64 of 32 bytes has 44 characters, 43 of body and one '='. Testing the length, the
    // word start and the final '=' first spares the body loop at nearly every position.
    if (t.size() - i >= kKeyLength && isWordStart(t, i) && t[i + kKeyLength - 1] == '=') {
      std::size_t k = 0;
      while (k < kKeyLength - 1 && isKeyBodyChar(t[i + k])) {
        ++k;
      }
      if (k == kKeyLength - 1) {
        out.replace(i, i + kKeyLength, "<key>");
        i += kKeyLength;
        continue;
      }
    }
    ++i;
  }
  return out.finish();
}

std::string hideJsonWebTokens(std::string_view t) {
  Rewriter out(t);
  // A failed attempt fails for every later start inside the same run of token
  // characters too, since all of them reach the same first dot.
  std::size_t failedRunEnd = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    if (i >= failedRunEnd && t[i] == 'e' && isWordStart(t, i) && t.substr(i).starts_with("eyJ")) {
      const std::size_t first = jwtRunEnd(t, i + 3);
      std::size_t end = npos;
      // Each of the three parts must be non-empty, and the first needs a character beyond "eyJ".
      // In "eyJh.eyJi.c-d ok" the runs end at 4, 9 and 13, which gives "<jwt> ok".
      if (first > i + 3 && first < t.size() && t[first] == '.') {
        const std::size_t second = jwtRunEnd(t, first + 1);
        if (second > first + 1 && second < t.size() && t[second] == '.') {
          const std::size_t third = jwtRunEnd(t, second + 1);
          if (third > second + 1) {
            end = third;
          }
        }
      }
      if (end != npos) {
        out.replace(i, end, "<jwt>");
        i = end;
        continue;
      }
      // In "eyJa-eyJb x" the first run ends at 9, so the second "eyJ" at 5 is not tried again.
      failedRunEnd = first;
    }
    ++i;
  }
  return out.finish();
}

std::string hideIpv4Addresses(std::string_view t) {
  const auto digitRunEnd = [&](std::size_t p) {
    while (p < t.size() && isDigit(t[p])) {
      ++p;
    }
    return p;
  };
  const auto endsMatch = [&](std::size_t p) { return p >= t.size() || !isWordChar(t[p]); };

  Rewriter out(t);
  std::size_t i = 0;
  while (i < t.size()) {
    if (isDigit(t[i]) && isWordStart(t, i)) {
      std::size_t p = i;
      bool quad = true;
      for (int group = 0; group < 4 && quad; ++group) {
        const std::size_t end = digitRunEnd(p);
        quad = end > p && end - p <= 3;
        p = end;
        if (quad && group < 3) {
          quad = p < t.size() && t[p] == '.';
          // Also runs when the dot is missing, which is harmless: `quad` is then false and `p` is
          // not used again.
          ++p;
        }
      }
      if (quad && p < t.size() && t[p] == '/') {
        const std::size_t end = digitRunEnd(p + 1);
        if (end > p + 1 && end - p - 1 <= 2 && endsMatch(end)) {
          p = end;
        }
      }
      if (quad && endsMatch(p)) {
        out.replace(i, p, "<ip>");
        i = p;
        continue;
      }
    }
    ++i;
  }
  return out.finish();
}

std::string hideBracketedIpv6Addresses(std::string_view t) {
  Rewriter out(t);
  NextChar close(t, ']');
  for (std::size_t i = t.find('['); i != npos; i = t.find('[', i)) {
    const std::size_t c = close.from(i + 1);
    if (c != npos && looksLikeIpv6(t.substr(i + 1, c - i - 1))) {
      out.replace(i, c + 1, "[<ip>]");
      i = c + 1;
    } else {
      // Only one character is skipped, so an inner bracket gets its turn: "[[::1]" fails at 0
      // because of the second '[', matches at 1 with the same ']' and becomes "[[<ip>]".
      ++i;
    }
  }
  return out.finish();
}

}  // namespace tunnelsvc::redaction
