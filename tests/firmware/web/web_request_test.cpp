// Requests as the server reads them (path end, decoding, the "?" cut, the
// header lines, the Host rule), the page table's rows, the key-value forms,
// the script strings of outside text and the DNS redirector's reply, each
// on the bytes alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware/web/dns_redirect.h"
#include "firmware/web/web_forms.h"
#include "firmware/web/web_reply.h"
#include "firmware/web/web_site.h"
#include "platform/net/http_server.h"

namespace {

// Holds copies as strings because the parser's results point into the packet buffer, which is gone
// once Parse returns. For a refused packet the three strings stay empty.
struct parsed {
  bool accepted;
  std::string path, form, headers;
};

parsed Parse(const std::string& packet) {
  std::vector<char> buffer(packet.begin(), packet.end());
  // One byte more than the packet, which resize sets to 0. The parser is still told only the
  // packet's own size, so text that runs to the packet's end, as in "GET /no_line_end", has room
  // for its terminator.
  buffer.resize(packet.size() + 1);
  http_request request{};
  parsed out{};
  out.accepted = http_parse_request(buffer.data(), packet.size(), &request);
  if (out.accepted) {
    out.path = request.path;
    out.form = request.form;
    out.headers = request.headers;
  }
  return out;
}

// Pins how the request line is split. Decoding comes before the cut at "?", so "%3F" separates
// path and form just as a plain "?" does. With a "?" the form ends at the next space. Without one
// it is whatever follows the path, so "GET / HTTP/1.0" gives the form "HTTP/1.0" and its line
// ends. "%%" becomes one "%", and the incomplete "%4" stays as it is.
TEST(WebRequest, PathFormAndHeaders) {
  struct row {
    const char* packet;
    const char* path;
    const char* form;
  };
  const row rows[] = {
      {"GET / HTTP/1.0\r\n\r\n", "/", "HTTP/1.0\r\n\r\n"},
      {"GET /s2web_main? HTTP/1.1\r\nHost: x\r\n\r\n", "/s2web_main", ""},
      {"GET /s2wlogin?UN:a/PW:b^ HTTP/1.1\r\n\r\n", "/s2wlogin", "UN:a/PW:b^"},
      {"GET /%73%32w_reset HTTP/1.1\r\n\r\n", "/s2w_reset", "HTTP/1.1\r\n\r\n"},
      {"GET /s2wlogin%3FUN:a^ HTTP/1.1\r\n\r\n", "/s2wlogin", "UN:a^"},
      {"GET /s2wlogin?UN:a%2Fb/PW:c^ HTTP/1.1\r\n\r\n", "/s2wlogin", "UN:a/b/PW:c^"},
      {"GET /a%%b%4 HTTP/1.1\r\n\r\n", "/a%b%4", "HTTP/1.1\r\n\r\n"},
      {"GET ?x HTTP/1.0\r\n\r\n", "", "x"},
      {"POST /connect?as0=n HTTP/1.1\r\n\r\n", "/connect", "as0=n"},
      {"GET /no_line_end", "/no_line_end", ""},
      {"GET /lf\nHost: y\n\n", "/lf", "Host: y\n\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.packet);
    const parsed p = Parse(r.packet);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.path, r.path);
    EXPECT_EQ(p.form, r.form);
  }
  // The headers begin behind the request line and run to the packet's end, with the empty line
  // included.
  const parsed with_cookie = Parse("GET /s2web_main? HTTP/1.1\r\nHost: m\r\nCookie: ravio_token=ab\r\n\r\n");
  EXPECT_EQ(with_cookie.headers, "Host: m\r\nCookie: ravio_token=ab\r\n\r\n");
}

TEST(WebRequest, RefusedPackets) {
  // The method must be "GET " or "POST " in capitals with its space, and something has to follow
  // it: "GET " alone is refused.
  for (const char* packet : {"", "GET ", "GET", "HEAD / HTTP/1.0\r\n\r\n", "get / HTTP/1.0\r\n", "POST", "PUT /"}) {
    SCOPED_TRACE(packet);
    EXPECT_FALSE(Parse(packet).accepted);
  }
}

// The Host rule, against a client that reached 127.0.0.9 on port 8080.
TEST(WebRequest, OnlyTheSitesOwnAddressOrNameIsServed) {
  struct row {
    const char* packet;
    bool served;
  };
  const row rows[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.9\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.9:8080\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nhost:127.0.0.9:8080 \r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: config.ravio800.lan\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: CONFIG.Ravio800.lan:8080\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET /lf\nAccept: */*\n\n", true},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.9:80\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.9:8080x\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.90\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: config.ravio800.lan.evil.example\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: \r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.9\r\nHost: evil.example\r\n\r\n", false},
      // Without Host, only headers that arrived whole: a long request must
      // not push its Host out of the packet and pass as one without.
      {"GET / HTTP/1.1\r\nAccept: */*\r\n", false},
      {"GET /no_line_end", false},
      // A Host behind the headers' end is no header.
      {"GET / HTTP/1.0\r\n\r\nHost: 127.0.0.9", true},
      // Text in the form is no header either.
      {"GET /s?Host:%20127.0.0.9 HTTP/1.1\r\nHost: evil.example\r\n\r\n", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.packet);
    std::string packet = r.packet;
    std::vector<char> buffer(packet.begin(), packet.end());
    buffer.resize(packet.size() + 1);
    http_request request{};
    // Each packet has to parse, so that a false below comes from the Host rule and not from the
    // parser.
    ASSERT_TRUE(http_parse_request(buffer.data(), packet.size(), &request));
    EXPECT_EQ(http_request_host_allowed(request, "127.0.0.9", 8080, DNS_FIXED_HOST_NAME), r.served);
  }
}

TEST(WebRequest, DecodingFreesItsTail) {
  char text[] = "%41%42cd";
  // Decoding works in place: the 8 characters shrink to the 4 of "ABcd", and the 4 bytes left over
  // are set to 0. The comparison below gives its length explicitly so that those zeros count too.
  const size_t length = http_percent_decode(text, 8);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(text, 8), std::string("ABcd\0\0\0\0", 8));
}

// Random packets of random length, with the bytes the parser looks for
// weighted in, must parse inside their buffer: under ASan any read or write
// past the received bytes and the one spare byte stops the run.
TEST(WebRequest, RandomPacketsStayInsideTheBuffer) {
  // A fixed seed makes each run produce the same packets, so a failing round can be repeated.
  std::mt19937 random(20261218);
  const char alphabet[] = "GETPOST %?^/\r\n\0aZ09%%2F";
  for (int round = 0; round < 20000; ++round) {
    const size_t length = random() % 96;
    std::vector<char> buffer(length + 1);
    const bool prefixed = random() % 2 == 0 && length >= 5;
    for (size_t i = 0; i < length; ++i) {
      // One byte in four is arbitrary and the rest come from the alphabet. Taking 1 from its size
      // leaves out the literal's own terminator, while the "\0" written inside it can still be
      // picked.
      buffer[i] = random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    }
    // Text and byte count are drawn separately, so "GET " may bring its terminator along and "POST
    // " may lose its space. Up to 5 bytes are written, which is why a prefix needs a length of at
    // least 5.
    if (prefixed) std::memcpy(buffer.data(), random() % 2 ? "GET " : "POST ", random() % 2 ? 4 : 5);
    http_request request{};
    if (http_parse_request(buffer.data(), length, &request)) {
      const char* begin = buffer.data();
      const char* end = begin + length + 1;
      // Each text must start inside the buffer and end no later than the spare byte at begin +
      // length.
      for (const char* text : {request.path, request.form, request.headers}) {
        ASSERT_GE(text, begin);
        ASSERT_LT(text, end);
        ASSERT_LE(text + std::strlen(text), begin + length);
      }
      // The result does not matter here. The lookup runs so that its reads of a random path are
      // checked as well.
      web_page_table_find(web_page_table(), request.path);
    }
  }
}

// The table ends at the row without a url. The rows below are checked by position, so adding or
// moving a row means changing the counts and indexes here.
TEST(WebPageTable, SixtyRowsInOrderWithTheirKinds) {
  const web_page_row* table = web_page_table();
  size_t rows = 0;
  size_t generators = 0;
  while (table[rows].url) {
    if (table[rows].kind == WEB_ROW_GENERATOR) ++generators;
    ++rows;
  }
  EXPECT_EQ(rows, 60u);
  EXPECT_EQ(generators, 21u);
  EXPECT_STREQ(table[0].url, "/");
  EXPECT_STREQ(table[2].url, "/s2web_main");
  EXPECT_STREQ(table[38].url, "/s2wlogin");
  EXPECT_STREQ(table[59].url, "/get_custom_info");
  EXPECT_STREQ(table[15].mime, "image/gif");
  EXPECT_STREQ(table[47].mime, "image/jpg");
  // The lookup compares letter case, and an empty path, which "GET ?x" produces, finds no row.
  EXPECT_EQ(web_page_table_find(table, "/S2WLOGIN"), nullptr);
  EXPECT_EQ(web_page_table_find(table, "/s2wlogin"), &table[38]);
  EXPECT_EQ(web_page_table_find(table, ""), nullptr);
  for (size_t i = 0; i < rows; ++i) {
    if (table[i].kind == WEB_ROW_STATIC) {
      // A static page's length has to fit in 16 bits, so 65535 is the largest allowed.
      EXPECT_LT(table[i].length, 65536u) << table[i].url;
    }
  }
}

TEST(WebForms, ItemsCopiesAndCuts) {
  char copy[16];
  EXPECT_TRUE(WebFormCopy("UN:a/PW:b^ HTTP", copy, sizeof copy));
  EXPECT_STREQ(copy, "UN:a/PW:b");
  // The value needs 19 characters and a terminator, which 16 bytes cannot hold. The copy is
  // refused and left empty rather than cut short.
  EXPECT_FALSE(WebFormCopy("UN:0123456789abcdef^", copy, sizeof copy));
  EXPECT_STREQ(copy, "");
  // Without its end the rest of the request would run into the last item.
  EXPECT_FALSE(WebFormCopy("UN:a/PW:b", copy, sizeof copy));
  EXPECT_STREQ(copy, "");
  EXPECT_TRUE(WebFormCopy("^", copy, sizeof copy));
  EXPECT_STREQ(copy, "");
  // A single "^" at the end is the normal end of a form. In "PK:ab^cd^" another one follows, so a
  // value contained the end mark and would be cut to "ab".
  EXPECT_FALSE(WebFormCutByCaret("UN:a^"));
  EXPECT_TRUE(WebFormCutByCaret("PK:ab^cd^"));

  char text[] = "UN:a/b/PW:c//XY:";
  char* cursor = text;
  web_form_item item;
  std::vector<std::string> seen;
  while (WebNextFormItem(&cursor, &item)) seen.push_back(std::string(item.key) + "=" + item.value);
  // Items are split at each "/", and a key is kept with its colon. A slash inside a value
  // therefore starts a new item without a key, "//" gives an empty item, and "XY:" at the end
  // gives a key with an empty value.
  EXPECT_EQ(seen, (std::vector<std::string>{"UN:=a", "=b", "PW:=c", "=", "XY:="}));

  // Bytes from 0x80 up pass, so UTF-8 names are accepted, while control characters and 0x7F are
  // not.
  EXPECT_TRUE(WebTextPrintable("Caf\xC3\xA9 ~", 7));
  for (const char* sample : {"a\rb", "a\nb", "\x1B[2J", "tab\there", "del\x7F"}) {
    EXPECT_FALSE(WebTextPrintable(sample, std::strlen(sample))) << sample;
  }
  // The length is given because strlen would stop at the zero byte and miss it.
  EXPECT_FALSE(WebTextPrintable("a\0b", 3));

  // Four bytes hold three characters and the terminator. "abcd" lies within its limits of 1 to 20
  // but does not fit, and the empty text is below the minimum of 1.
  char out[4];
  EXPECT_TRUE(WebTakeValue("abc", 1, 3, out, sizeof out));
  EXPECT_FALSE(WebTakeValue("abcd", 1, 20, out, sizeof out));
  EXPECT_FALSE(WebTakeValue("", 1, 3, out, sizeof out));
}

// Reads the result straight from the stream's buffer, so a row's output has to be short enough to
// stay there.
std::string ScriptString(const std::string& bytes) {
  http_stream stream{};  // no connection: the text stays in the stream's packet
  WebWriteScriptString(&stream, bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(stream.buffer), stream.used);
}

// A name's UTF-8 becomes its characters; bytes that are no UTF-8 become the
// lone surrogates the page turns back into those bytes; nothing can end the
// string or the script.
TEST(WebReply, ScriptStringsHoldTheTextOfTheBytes) {
  // A byte that is no UTF-8 becomes 0xDC00 plus its value, so 0xFF gives DCFF. U+1F4F6 needs a
  // surrogate pair: less 0x10000 it is 0xF4F6, whose upper bits 0x3D give D83D and whose lower ten
  // bits 0x0F6 give DCF6. The "\xFF" literal is split from "ab" because those letters would
  // otherwise be read as more hexadecimal digits.
  const std::pair<std::string, std::string> rows[] = {
      {"WebNet", "WebNet"},
      {"Caf\xC3\xA9 \xE2\x98\x95 Net", "Caf\\u00E9 \\u2615 Net"},
      {"\xF0\x9F\x93\xB6", "\\uD83D\\uDCF6"},
      {"\xFF"
       "ab\xC3",
       "\\uDCFFab\\uDCC3"},
      {"\xC0\xAF", "\\uDCC0\\uDCAF"},                        // an overlong "/"
      {"\xED\xA0\x80", "\\uDCED\\uDCA0\\uDC80"},             // an encoded surrogate
      {"\xF4\x90\x80\x80", "\\uDCF4\\uDC90\\uDC80\\uDC80"},  // beyond U+10FFFF
      {"\xE2\x98", "\\uDCE2\\uDC98"},                        // cut short
      {"</script>\"'\\\n\x7F", "\\x3C/script>\\x22\\x27\\x5C\\x0A\\x7F"},
  };
  for (const auto& [bytes, script] : rows) EXPECT_EQ(ScriptString(bytes), script);
}

// Builds a DNS query: a 12-byte header with the id 0x1234, the name as given, then type and class.
// Numbers go high byte first, as DNS requires. The caller passes the name already in its label
// form.
std::vector<uint8_t> Query(uint16_t flags, uint16_t questions, const std::vector<uint8_t>& name, uint16_t type,
                           uint16_t klass) {
  std::vector<uint8_t> q;
  const auto put16 = [&q](uint16_t value) {
    q.push_back(static_cast<uint8_t>(value >> 8));
    q.push_back(static_cast<uint8_t>(value));
  };
  put16(0x1234);
  put16(flags);
  put16(questions);
  for (int i = 0; i < 3; ++i) put16(0);
  for (uint8_t byte : name) q.push_back(byte);
  put16(type);
  put16(klass);
  return q;
}

TEST(DnsRedirect, ReplyInPlace) {
  const std::vector<uint8_t> name(DNS_FIXED_NAME, DNS_FIXED_NAME + sizeof DNS_FIXED_NAME);
  std::vector<uint8_t> packet = Query(0x0100, 1, name, 28, 3);
  for (uint8_t byte : {0, 0, 41, 16, 0, 0, 0, 0, 0, 0, 0}) packet.push_back(byte);  // an OPT record
  // The query has 48 bytes: 12 of header, 21 of name, 4 of type and class, and 11 of the extra
  // record. The reply is written over it and is longer, so the buffer must have room beyond the
  // received length.
  packet.resize(64);
  ASSERT_TRUE(DnsBuildRedirectReply(packet.data(), 48, 0xC0A80C65));
  // The question's type 28 and class 3 come back unchanged, but the answer is always an IPv4
  // address record. 0xC00C points back to the name at offset 12, the lifetime is 0, and 0xC0A80C65
  // is written as 192, 168, 12, 101.
  const std::vector<uint8_t> expected_tail = {0, 28, 0, 3, 0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 192, 168, 12, 101};
  // The id is kept, the flags become 0x8420 and the answer count becomes 1. The extra record is
  // not counted in the reply.
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 12),
            (std::vector<uint8_t>{0x12, 0x34, 0x84, 0x20, 0, 1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 33, packet.begin() + DNS_REPLY_SIZE), expected_tail);

  std::vector<uint8_t> upper = name;
  // Byte 0 is the first label's length and byte 1 its first letter. One capital is enough for a
  // refusal, so the name is compared byte for byte.
  upper[1] = 'C';
  struct refused {
    const char* why;
    std::vector<uint8_t> packet;
  };
  std::vector<uint8_t> truncated = Query(0x0100, 1, name, 1, 1);
  // 33 bytes are the header and the name, so the question's type and class are missing.
  truncated.resize(33);
  const refused cases[] = {
      {"answer", Query(0x8100, 1, name, 1, 1)},
      {"opcode", Query(0x0900, 1, name, 1, 1)},
      {"no question", Query(0x0100, 0, name, 1, 1)},
      {"upper case", Query(0x0100, 1, upper, 1, 1)},
      {"truncated question", truncated},
      {"header only", std::vector<uint8_t>(12, 0)},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> bytes = c.packet;
    const size_t length = bytes.size();
    // The buffer grows past the reply's size while the length passed on stays the packet's own. A
    // case accepted by mistake would then fail the expectation instead of writing out of bounds.
    bytes.resize(DNS_REPLY_SIZE + 16);
    EXPECT_FALSE(DnsBuildRedirectReply(bytes.data(), length, 1));
  }
}

}  // namespace
