#include "tests/tunnel_service/engines/session_keys/key_fixtures.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tunnelsvc::testing {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void putString(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
void putString(std::vector<std::uint8_t>& out, std::string_view text) { putString(out, text.data(), text.size()); }
void putUint32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/session-keys-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string output;
  char buffer[512];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  if (pclose(pipe) != 0) {
    return std::nullopt;
  }
  return output;
}

}  // namespace

Pkey generateEd25519() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

Pkey generateRsa() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))); }

Pkey ed25519FromSeed(const std::array<std::uint8_t, 32>& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::array<std::uint8_t, 32> rawPrivateKey(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_private_key(key, raw.data(), &length);
  return raw;
}

std::array<std::uint8_t, 32> rawPublicKey(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
  return raw;
}

std::string pkcs8Pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

std::string encryptedPkcs8Pem(EVP_PKEY* key, const std::string& passphrase) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), passphrase.data(),
                                static_cast<int>(passphrase.size()), nullptr, nullptr);
  return bioText(bio.get());
}

std::string traditionalPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::string derBase64(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key, &der);
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return base64(bytes);
}

std::string openSshPrivateKeyText(EVP_PKEY* key, const std::string& comment) {
  const auto priv = rawPrivateKey(key);
  const auto pub = rawPublicKey(key);

  std::vector<std::uint8_t> publicBlob;
  putString(publicBlob, "ssh-ed25519");
  putString(publicBlob, pub.data(), pub.size());

  std::vector<std::uint8_t> privateSection;
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  putUint32(privateSection, check);
  putUint32(privateSection, check);
  putString(privateSection, "ssh-ed25519");
  putString(privateSection, pub.data(), pub.size());
  std::vector<std::uint8_t> seedAndPublic(priv.begin(), priv.end());
  seedAndPublic.insert(seedAndPublic.end(), pub.begin(), pub.end());
  putString(privateSection, seedAndPublic.data(), seedAndPublic.size());
  putString(privateSection, comment);
  for (std::uint8_t pad = 1; privateSection.size() % 8 != 0; ++pad) {
    privateSection.push_back(pad);
  }

  std::vector<std::uint8_t> blob;
  const std::string magic("openssh-key-v1\0", 15);
  blob.insert(blob.end(), magic.begin(), magic.end());
  putString(blob, "none");
  putString(blob, "none");
  putString(blob, "");
  putUint32(blob, 1);
  putString(blob, publicBlob.data(), publicBlob.size());
  putString(blob, privateSection.data(), privateSection.size());

  const std::string encoded = base64(blob);
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += 70) {
    text += encoded.substr(i, 70) + "\n";
  }
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

Pkey readPem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
}

bool haveSshKeygen() { return access("/usr/bin/ssh-keygen", X_OK) == 0; }

std::optional<std::string> sshKeygenPrivateKey(const std::string& type) {
  if (!haveSshKeygen()) {
    return std::nullopt;
  }
  TempDir dir;
  const std::string file = dir.path + "/key";
  if (!commandOutput("/usr/bin/ssh-keygen -q -t " + type + " -N '' -C test -f '" + file + "' </dev/null")) {
    return std::nullopt;
  }
  return readFile(file);
}

std::optional<std::string> sshKeygenPublicKey(const std::string& privateKeyText) {
  if (!haveSshKeygen()) {
    return std::nullopt;
  }
  TempDir dir;
  const std::string file = dir.path + "/key";
  {
    std::ofstream out(file);
    out << privateKeyText;
  }
  chmod(file.c_str(), 0600);
  auto output = commandOutput("/usr/bin/ssh-keygen -y -f '" + file + "' </dev/null");
  if (!output) {
    return std::nullopt;
  }
  // "<type> <base64>[ <comment>]\n"
  std::string line = output->substr(0, output->find('\n'));
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  return line.substr(0, second);
}

}  // namespace tunnelsvc::testing
