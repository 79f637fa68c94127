// The armor writer against gpg, openssl and a Python CRC-24: blocks of many
// sizes, parts, PEM, clear-signed text and the key block behind a marker.
#include <sstream>

#include "foundation/env.h"
#include "pipeline/armor_write.h"
#include "pipeline/crc24.h"
#include "pipeline/generic_modules.h"
#include "pipeline_test_support.h"

namespace {

using pipeline_test::Bytes;
using pipeline_test::Feed;
using pipeline_test::PipelineTest;
using pipeline_test::RandomBytes;
using pipeline_test::Recorder;
using pipeline_test::ToBytes;
using pipeline_test::ToString;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ArmorWriteTest : public PipelineTest {
 protected:
  QOXEnv* Env() { return qoxContextGetEnvironment(context_); }

  // Armors data through a writer of the kind and form; the text.
  std::string Armor(const Bytes& data, uint32_t kind = kQOXArmorKindBlock, uint32_t form = kQOXArmorFormDefault,
                    size_t piece = 0, Recorder* notes = nullptr, bool messageID = false) {
    Recorder local;
    Recorder& r = notes != nullptr ? *notes : local;
    QOXPipeline* head = nullptr;
    QOXPipeline** tail = qoxArmorWriteCreate(context_, &head, Env(), &qoxByteFifoDesc, messageID, form, kind);
    EXPECT_NE(tail, nullptr);
    if (tail == nullptr) return "";
    *tail = &r.module;
    EXPECT_EQ(Feed(head, data, piece), 0);
    head->teardown(head);
    return r.Text();
  }

  // gpg --dearmor of the text.
  Bytes Dearmor(const std::string& text) {
    WriteFile(Path("armored"), ToBytes(text));
    std::remove(Path("plain").c_str());
    EXPECT_EQ(Run(Gpg("--dearmor -o " + Path("plain") + " " + Path("armored"))), 0) << text;
    return ReadFile(Path("plain"));
  }

  // The checksum line of Python's CRC-24 of the data.
  std::string PythonCrcLine(const Bytes& data) {
    WriteFile(Path("crcdata"), data);
    std::string script = Path("crc.py");
    WriteFile(script, ToBytes("import base64, sys\n"
                              "crc = 0xB704CE\n"
                              "for b in open(sys.argv[1], 'rb').read():\n"
                              "    crc ^= b << 16\n"
                              "    for i in range(8):\n"
                              "        crc <<= 1\n"
                              "        if crc & 0x1000000: crc ^= 0x1864CFB\n"
                              "crc &= 0xFFFFFF\n"
                              "print('=' + base64.b64encode(crc.to_bytes(3, 'big')).decode())\n"));
    std::string out;
    if (FILE* p = popen(("/usr/bin/python3 " + script + " " + Path("crcdata")).c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static std::string CrcLine(const std::string& armored) {
    for (const std::string& line : Lines(armored))
      if (line.size() == 5 && line[0] == '=') return line;
    return "";
  }
};

TEST_F(ArmorWriteTest, GpgDearmorsEverySize) {
  MakeGpgHome();
  for (size_t size : {0, 1, 2, 3, 4, 47, 48, 49, 50, 95, 96, 97, 143, 144, 1000, 3071, 4999, 5000}) {
    Bytes data = RandomBytes(size, static_cast<uint32_t>(size));
    std::string text = Armor(data, kQOXArmorKindBlock, kQOXArmorFormDefault, size % 7 + 1);
    EXPECT_EQ(Dearmor(text), data) << size;
  }
}

TEST_F(ArmorWriteTest, ChecksumMatchesGpgAndPython) {
  MakeGpgHome();
  for (size_t size : {0, 5, 48, 1234}) {
    Bytes data = RandomBytes(size, 100 + static_cast<uint32_t>(size));
    std::string ours = CrcLine(Armor(data));
    EXPECT_EQ(ours, PythonCrcLine(data)) << size;
    WriteFile(Path("raw"), data);
    std::remove(Path("enarmored").c_str());
    ASSERT_EQ(Run(Gpg("--enarmor -o " + Path("enarmored") + " " + Path("raw"))), 0);
    EXPECT_EQ(ours, CrcLine(ToString(ReadFile(Path("enarmored"))))) << size;
  }
  // The table is the RFC's polynomial: one byte from the initial value.
  const uint8_t a = 'a';
  uint32_t crc = kQOXCRC24Init ^ (uint32_t{a} << 16);
  for (int i = 0; i < 8; ++i) {
    crc <<= 1;
    if (crc & 0x1000000) crc ^= 0x1864CFB;
  }
  EXPECT_EQ(crcUpdate(kQOXCRC24Init, &a, 1), crc & 0xFFFFFF);
}

TEST_F(ArmorWriteTest, LayoutOfSmallBlocks) {
  // 48 bytes: one body line of exactly 64 characters.
  std::vector<std::string> l48 = Lines(Armor(Bytes(48, 0x33)));
  ASSERT_EQ(l48.size(), 6u);
  EXPECT_EQ(l48[0], "-----BEGIN PGP MESSAGE-----");
  EXPECT_EQ(l48[1], "Version: QOXsdk 1.0");
  EXPECT_EQ(l48[2], "");
  EXPECT_EQ(l48[3].size(), 64u);
  EXPECT_EQ(l48[5], "-----END PGP MESSAGE-----");
  // 49 bytes: a second line of two characters and "==".
  std::vector<std::string> l49 = Lines(Armor(Bytes(49, 0x33)));
  ASSERT_EQ(l49.size(), 7u);
  EXPECT_EQ(l49[4], "Mw==");
  // Empty data: header, empty body, the checksum of nothing (0xB704CE).
  std::vector<std::string> empty = Lines(Armor({}));
  EXPECT_EQ(empty, (std::vector<std::string>{"-----BEGIN PGP MESSAGE-----", "Version: QOXsdk 1.0", "", "=twTO",
                                             "-----END PGP MESSAGE-----"}));
  // Kind and first packet choose the type; a comment and a version string
  // from the environment appear as headers.
  ASSERT_EQ(qoxenvSetString(Env(), kQOXEnvComment, "hi there", 25), 0);
  ASSERT_EQ(qoxenvSetString(Env(), kQOXEnvVersionString, "Test 2", 25), 0);
  std::vector<std::string> sig = Lines(Armor(Bytes{0x99, 0, 0}, kQOXArmorKindSignature));
  EXPECT_EQ(sig[0], "-----BEGIN PGP SIGNATURE-----");
  EXPECT_EQ(sig[1], "Version: Test 2");
  EXPECT_EQ(sig[2], "Comment: hi there");
  EXPECT_EQ(Lines(Armor(Bytes{0x95, 0, 0}))[0], "-----BEGIN PGP PRIVATE KEY BLOCK-----");
  EXPECT_EQ(Lines(Armor(Bytes{0xC6, 0, 0}))[0], "-----BEGIN PGP PUBLIC KEY BLOCK-----");
  EXPECT_EQ(Lines(Armor(Bytes{0x99, 0, 0}, kQOXArmorKindMessage))[0], "-----BEGIN PGP MESSAGE-----");
  QOXPipeline* head = nullptr;
  EXPECT_EQ(qoxArmorWriteCreate(context_, &head, Env(), &qoxByteFifoDesc, false, 3, 3), nullptr);
  EXPECT_EQ(head, nullptr);
}

TEST_F(ArmorWriteTest, PartsAreNumberedByForm) {
  MakeGpgHome();
  ASSERT_EQ(qoxenvSetInt(Env(), kQOXEnvArmorNumber, 10, 25), 0);
  Bytes data = RandomBytes(960, 9);
  struct Case {
    uint32_t form;
    bool advise;
    const char* first;
    const char* second;
  } cases[] = {
      {3, false, "-----BEGIN PGP MESSAGE, PART 01/02-----", "-----BEGIN PGP MESSAGE, PART 02/02-----"},
      {3, true, "-----BEGIN PGP MESSAGE, PART 01/02-----", "-----BEGIN PGP MESSAGE, PART 02/02-----"},
      {4, false, "-----BEGIN PGP MESSAGE, PART 01-----", "-----BEGIN PGP MESSAGE, PART 02/02-----"},
      {4, true, "-----BEGIN PGP MESSAGE, PART 01-----", "-----BEGIN PGP MESSAGE, PART 02/02-----"},
  };
  for (const Case& c : cases) {
    Recorder r;
    QOXPipeline* head = nullptr;
    *qoxArmorWriteCreate(context_, &head, Env(), &qoxByteFifoDesc, true, c.form, kQOXArmorKindBlock) = &r.module;
    if (c.advise) {
      ASSERT_EQ(head->sizeAdvise(head, data.size()), 0);
    }
    ASSERT_EQ(Feed(head, data, 100), 0);
    head->teardown(head);
    std::string text = r.Text();
    size_t split = text.find("-----BEGIN", 1);
    ASSERT_NE(split, std::string::npos) << text;
    std::vector<std::string> one = Lines(text.substr(0, split));
    std::vector<std::string> two = Lines(text.substr(split));
    EXPECT_EQ(one[0], c.first) << c.form;
    EXPECT_EQ(two[0], c.second) << c.form;
    // Both parts carry the same MessageID: SHA-1 of the first 48 bytes,
    // zero-padded to 24 bytes, in Base64.
    EXPECT_EQ(one[2].substr(0, 11), "MessageID: ");
    EXPECT_EQ(one[2].size(), 11u + 32u);
    EXPECT_EQ(one[2], two[2]);
    EXPECT_EQ(one.size(), 3u + 1 + 10 + 2);
    EXPECT_EQ(one.back(), std::string(c.first).replace(5, 5, "END"));
    // Each part is a block of its own (gpg reads no part numbers: they
    // are taken off its header and tail lines).
    auto plain = [](std::string part) {
      for (const char* from : {", PART 01-----", ", PART 01/02-----", ", PART 02/02-----"}) {
        for (size_t at; (at = part.find(from)) != std::string::npos;) part.replace(at, std::strlen(from), "-----");
      }
      return part;
    };
    Bytes joined = Dearmor(plain(text.substr(0, split)));
    Bytes rest = Dearmor(plain(text.substr(split)));
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, data);
    // The sink hears each part begin and the first one end.
    std::vector<uint32_t> types;
    for (const auto& n : r.notes) types.push_back(n.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{kQOXAnnArmorFileBegin, kQOXAnnArmorFileEnd, kQOXAnnArmorFileBegin}));
    uint32_t second = 0;
    std::memcpy(&second, r.notes[2].data.data(), 4);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(std::count(r.advices.begin(), r.advices.end(), 0u), 2);
  }
  // Data that fits one part is not numbered.
  EXPECT_EQ(Lines(Armor(RandomBytes(480, 3), kQOXArmorKindBlock, 4))[0], "-----BEGIN PGP MESSAGE-----");
  EXPECT_EQ(Lines(Armor(RandomBytes(480, 3), kQOXArmorKindBlock, 3))[0], "-----BEGIN PGP MESSAGE-----");
}

TEST_F(ArmorWriteTest, PemCertificateReadsBackWithOpenssl) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=ostrak -days 1"
                    " -keyout " + Path("key") + " -outform DER -out " + Path("cert.der") + " 2>/dev/null";
  ASSERT_EQ(Run(cmd), 0);
  Bytes der = ReadFile(Path("cert.der"));
  Recorder r;
  QOXPipeline* head = nullptr;
  *qoxArmorWriteCreate(context_, &head, Env(), &qoxByteFifoDesc, false, 3, kQOXArmorKindBlock) = &r.module;
  ASSERT_EQ(head->annotate(head, nullptr, kQOXAnnPEMCertificate, nullptr, 0), 0);
  ASSERT_EQ(Feed(head, der), 0);
  head->teardown(head);
  std::vector<std::string> lines = Lines(r.Text());
  EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(lines.back(), "-----END CERTIFICATE-----");
  WriteFile(Path("cert.pem"), r.bytes);
  ASSERT_EQ(Run("openssl x509 -inform PEM -in " + Path("cert.pem") + " -outform DER -out " + Path("back.der")), 0);
  EXPECT_EQ(ReadFile(Path("back.der")), der);
}

// Rewrites old-format packet headers as new-format ones.
Bytes ToNewFormat(const Bytes& in) {
  Bytes out;
  size_t at = 0;
  while (at < in.size()) {
    uint8_t h = in[at];
    uint8_t tag = (h >> 2) & 15;
    size_t width = size_t{1} << (h & 3);
    size_t length = 0;
    for (size_t i = 0; i < width; ++i) length = (length << 8) | in[at + 1 + i];
    at += 1 + width;
    out.push_back(static_cast<uint8_t>(0xC0 | tag));
    if (length < 192) {
      out.push_back(static_cast<uint8_t>(length));
    } else if (length < 8384) {
      out.push_back(static_cast<uint8_t>(((length - 192) >> 8) + 192));
      out.push_back(static_cast<uint8_t>((length - 192) & 0xFF));
    } else {
      out.push_back(0xFF);
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(length >> s));
    }
    out.insert(out.end(), in.begin() + at, in.begin() + at + length);
    at += length;
  }
  return out;
}

TEST_F(ArmorWriteTest, MarkerAndNewFormatKeyArmorAsAPublicKeyBlock) {
  MakeGpgHome();
  ASSERT_EQ(Run(Gpg("--passphrase '' --quick-gen-key 'Armor Test <a@example.org>' ed25519 sign never 2>/dev/null")), 0);
  ASSERT_EQ(Run(Gpg("--export -o " + Path("key.gpg") + " a@example.org")), 0);
  Bytes key = ToNewFormat(ReadFile(Path("key.gpg")));
  ASSERT_EQ(key[0], 0xC6);
  Recorder r;
  QOXPipeline* head = nullptr;
  QOXPipeline** tail = qoxHeaderCreate(context_, &head);
  *qoxArmorWriteCreate(context_, tail, Env(), &qoxByteFifoDesc, false, 3, kQOXArmorKindBlock) = &r.module;
  ASSERT_EQ(Feed(head, key, 33), 0);
  head->teardown(head);
  EXPECT_EQ(Lines(r.Text())[0], "-----BEGIN PGP PUBLIC KEY BLOCK-----");
  WriteFile(Path("key.asc"), r.bytes);
  StopGpgAgent();
  std::filesystem::remove_all(dir_ + "/gnupg");
  MakeGpgHome();
  EXPECT_EQ(Run(Gpg("--import " + Path("key.asc") + " 2>/dev/null")), 0);
  EXPECT_EQ(Run(Gpg("--list-keys a@example.org >/dev/null 2>&1")), 0);
}

class ClearsignTest : public ArmorWriteTest {
 protected:
  // The clear-signed message of text with a gpg signature made over it.
  std::string ClearSign(const std::string& text, const Bytes& hashes, bool signatureFirst) {
    WriteFile(Path("text"), ToBytes(text));
    std::remove(Path("text.sig").c_str());
    EXPECT_EQ(Run(Gpg("--textmode --detach-sign --digest-algo SHA1 -o " + Path("text.sig") + " " + Path("text"))), 0);
    Bytes signature = ReadFile(Path("text.sig"));
    Recorder r;
    QOXPipeline* textHead = nullptr;
    QOXPipeline* sigHead = nullptr;
    QOXPipeline** out = qoxArmorWriteCreateClearsig(&textHead, &sigHead, Env(), &qoxByteFifoDesc, 3, hashes.data(),
                                                    hashes.size());
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return "";
    *out = &r.module;
    if (signatureFirst) {
      EXPECT_EQ(Feed(sigHead, signature), 0);
    }
    EXPECT_EQ(Feed(textHead, ToBytes(text), 5), 0);
    if (!signatureFirst) {
      EXPECT_EQ(Feed(sigHead, signature), 0);
    }
    textHead->teardown(textHead);
    sigHead->teardown(sigHead);
    EXPECT_TRUE(r.tornDown);
    EXPECT_TRUE(r.Ended());
    return r.Text();
  }
};

TEST_F(ClearsignTest, GpgVerifiesTheClearSignedMessage) {
  MakeGpgHome();
  ASSERT_EQ(Run(Gpg("--passphrase '' --quick-gen-key 'Clear Test <c@example.org>' ed25519 sign never 2>/dev/null")),
            0);
  const std::string texts[] = {
      "hello\n-dash line\nFrom me\nFromage\nFro\n--\nlast line\n",
      "no final line end\nFrom here",
      "-\r\nFrom x\r\ny\r\n",
  };
  for (const std::string& text : texts) {
    for (bool signatureFirst : {false, true}) {
      std::string message = ClearSign(text, {2}, signatureFirst);
      std::vector<std::string> lines = Lines(message);
      EXPECT_EQ(lines[0], "-----BEGIN PGP SIGNED MESSAGE-----");
      EXPECT_EQ(lines[1], "Hash: SHA1");
      EXPECT_EQ(lines[2], "");
      WriteFile(Path("signed.asc"), ToBytes(message));
      EXPECT_EQ(Run(Gpg("--verify " + Path("signed.asc") + " 2>/dev/null")), 0) << message;
    }
  }
  std::string escaped = ClearSign(texts[0], {2}, false);
  EXPECT_NE(escaped.find("\n- -dash line\n- From me\nFromage\nFro\n- --\n"), std::string::npos) << escaped;
  // MD5 alone writes no "Hash:" header; several hashes are listed.
  EXPECT_EQ(Lines(ClearSign("x\n", {1}, false))[1], "");
  EXPECT_EQ(Lines(ClearSign("x\n", {2, 3, 99}, false))[1], "Hash: SHA1, RIPEMD160");
}

TEST_F(ArmorWriteTest, MimeEncryptedFormWrapsTheBlock) {
  MakeGpgHome();
  ASSERT_EQ(qoxenvSetInt(Env(), kQOXEnvMIMEOutput, 1, 25), 0);
  ASSERT_EQ(qoxenvSetInt(Env(), kQOXEnvMIMEVersionLine, 1, 25), 0);
  Bytes data = RandomBytes(200, 11);
  data[0] = 0xA3;  // a compressed packet: a message
  Recorder r;
  QOXPipeline* head = nullptr;
  *qoxArmorWriteCreate(context_, &head, Env(), &qoxByteFifoDesc, true, 3, kQOXArmorKindBlock) = &r.module;
  ASSERT_EQ(Feed(head, data), 0);
  uint32_t offset = 0, lines = 0;
  char boundary[49] = {};
  EXPECT_EQ(head->annotate(head, nullptr, kQOXAnnMIMEBodyOffset, &offset, 4), 0);
  EXPECT_EQ(head->annotate(head, nullptr, kQOXAnnMIMEHeaderLines, &lines, 4), 0);
  EXPECT_EQ(head->annotate(head, nullptr, kQOXAnnMIMESeparator, boundary, sizeof boundary), 0);
  head->teardown(head);
  std::string text = r.Text();
  EXPECT_EQ(text.rfind("Mime-Version: 1.0\nContent-Type: multipart/encrypted;", 0), 0u) << text;
  EXPECT_STREQ(boundary, "=--");
  EXPECT_EQ(text.substr(offset, 27), "-----BEGIN PGP MESSAGE-----");
  EXPECT_EQ(std::count(text.begin(), text.begin() + offset, '\n'), static_cast<long>(lines));
  EXPECT_EQ(text.substr(text.size() - 9), "\n--=----\n");
  size_t begin = text.find("-----BEGIN");
  size_t end = text.find("-----END PGP MESSAGE-----\n") + 26;
  EXPECT_EQ(Dearmor(text.substr(begin, end - begin)), data);
}

TEST_F(ArmorWriteTest, ArmorLineEncodesUpTo48Bytes) {
  char out[65];
  EXPECT_EQ(armorLine(reinterpret_cast<const uint8_t*>("M"), 1, out), 2u);
  EXPECT_EQ(std::string(out, 4), "TQ==");
  EXPECT_EQ(armorLine(reinterpret_cast<const uint8_t*>("Man"), 3, out), 4u);
  EXPECT_EQ(std::string(out, 4), "TWFu");
  Bytes full(48, 0xFF);
  EXPECT_EQ(armorLine(full.data(), full.size(), out), 64u);
}

}  // namespace
