#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <ctime>

#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "platform/testing/TestCertificateAuthority.h"

namespace {

using namespace sec;
using pltest::TestCertificateAuthority;

TEST(CertificateTest, GeneratedLeafCarriesItsNamesAndEncodesBothWays) {
  TestCertificateAuthority ca("Unit CA");
  auto identity = ca.issueIdentity({"fake.service.test", "127.0.0.1", "::1"});
  auto leaf = identity->certificate();
  EXPECT_EQ(leaf->subjectSummary(), "fake.service.test");
  EXPECT_EQ(leaf->subjectAlternativeNames(),
            (std::vector<std::string>{"fake.service.test", "127.0.0.1", "::1"}));
  EXPECT_NE(leaf->issuerSummary().find("Unit CA"), std::string::npos);
  ASSERT_EQ(identity->chain().size(), 1u);
  EXPECT_TRUE(identity->chain()[0]->isEqual(ca.certificate().get()));
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_LT(leaf->notValidBefore(), now);
  EXPECT_GT(leaf->notValidAfter(), now + 24 * 3600);

  auto fromDer = Certificate::createWithData(leaf->data());
  ASSERT_TRUE(fromDer);
  EXPECT_TRUE(fromDer->isEqual(leaf.get()));
  EXPECT_EQ(fromDer->hash(), leaf->hash());
  auto fromPem = Certificate::createWithPEM(leaf->PEM());
  ASSERT_TRUE(fromPem);
  EXPECT_TRUE(fromPem->isEqual(leaf.get()));
  EXPECT_FALSE(fromPem->isEqual(ca.certificate().get()));
  EXPECT_EQ(Certificate::certificatesWithPEM(leaf->PEM() + ca.certificatePEM()).size(), 2u);

  // Identities survive a trip through PEM text; a key of another certificate is refused.
  ns::Error error("", 0);
  auto again = Identity::createWithPEM(leaf->PEM() + ca.certificatePEM(), identity->privateKeyPEM(), &error);
  ASSERT_TRUE(again) << error.description();
  EXPECT_EQ(again->chain().size(), 1u);
  EXPECT_FALSE(Identity::createWithPEM(leaf->PEM(), ca.identity()->privateKeyPEM(), &error));
  EXPECT_EQ(error.code(), errSecParam);
  EXPECT_EQ(error.localizedDescription(), "The private key does not belong to the certificate.");
  EXPECT_FALSE(Identity::createWithPEM("", identity->privateKeyPEM(), &error));
  EXPECT_EQ(error.code(), errSecDecode);
  EXPECT_FALSE(Identity::createWithPEM(
      leaf->PEM(), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", &error));
}

TEST(CertificateTest, EncryptedPEMBlocksAreRefusedWithoutAskingForAPassword) {
  TestCertificateAuthority ca;
  auto identity = ca.issueIdentity({"api.test"});
  // The same key, encrypted with a password.
  std::string plain = identity->privateKeyPEM(), encrypted, encryptedCertificate;
  {
    BIO* in = BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    char password[] = "secret";
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), password, 6, nullptr, nullptr), 1);
    char* bytes = nullptr;
    long length = BIO_get_mem_data(out, &bytes);
    encrypted.assign(bytes, static_cast<std::size_t>(length));
    BIO_free(out);
    // A certificate block can carry the old encryption headers too.
    std::string der = identity->certificate()->data().toString();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    out = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_X509), PEM_STRING_X509, out, x,
                                 EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(password), 6, nullptr,
                                 nullptr),
              1);
    length = BIO_get_mem_data(out, &bytes);
    encryptedCertificate.assign(bytes, static_cast<std::size_t>(length));
    X509_free(x);
    BIO_free(out);
    EVP_PKEY_free(key);
    BIO_free(in);
  }
  // The password waits on standard input: text given to the application never comes from there.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::write(pipeFds[1], "secret\nsecret\n", 14), 14);
  ::close(pipeFds[1]);
  const int savedStdin = ::dup(STDIN_FILENO);
  ::dup2(pipeFds[0], STDIN_FILENO);
  ::close(pipeFds[0]);
  ns::Error error("", 0);
  auto fromEncrypted = Identity::createWithPEM(identity->certificate()->PEM(), encrypted, &error);
  auto certificates = Certificate::certificatesWithPEM(encryptedCertificate);
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
  EXPECT_FALSE(fromEncrypted);
  EXPECT_EQ(error.code(), errSecDecode);
  EXPECT_TRUE(certificates.empty());
}

TEST(CertificateTest, MalformedInputIsRefused) {
  EXPECT_FALSE(Certificate::createWithData(""));
  EXPECT_FALSE(Certificate::createWithData("\x30\x82\xff\xff garbage"));
  TestCertificateAuthority ca;
  std::string der = ca.certificate()->data().toString();
  EXPECT_TRUE(Certificate::createWithData(der));
  EXPECT_FALSE(Certificate::createWithData(der.substr(0, der.size() - 1)));  // truncated
  EXPECT_FALSE(Certificate::createWithData(der + "x"));                      // trailing bytes
  EXPECT_FALSE(Certificate::createWithPEM("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"));
  EXPECT_TRUE(Certificate::certificatesWithPEM("no PEM here").empty());
}

// A self-signed certificate whose alternative names are the given entries, as a peer might
// send it: the library takes any length for an IP address entry.
std::string certificateWithNames(const std::vector<std::pair<int, std::string>>& names) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("odd"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  GENERAL_NAMES* list = sk_GENERAL_NAME_new_null();
  for (const auto& [type, value] : names) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_STRING* text = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
    ASN1_STRING_set(text, value.data(), static_cast<int>(value.size()));
    GENERAL_NAME_set0_value(name, type, text);
    sk_GENERAL_NAME_push(list, name);
  }
  X509_add1_ext_i2d(x, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(list);
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  int length = i2d_X509(x, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

TEST(CertificateTest, OddAlternativeNamesAreReadWithinTheirBounds) {
  auto odd =
      Certificate::createWithData(certificateWithNames({{GEN_IPADD, std::string("\x0a\x00", 2)},
                                                        {GEN_IPADD, std::string(5, '\x01')},
                                                        {GEN_DNS, std::string("a.test\0b.test", 13)},
                                                        {GEN_IPADD, std::string("\x7f\x00\x00\x01", 4)}}));
  ASSERT_TRUE(odd);
  // Addresses of neither length are no addresses; a name keeps its bytes, NUL and all.
  EXPECT_EQ(odd->subjectAlternativeNames(),
            (std::vector<std::string>{std::string("a.test\0b.test", 13), "127.0.0.1"}));
}

TEST(CertificateTest, TrustEvaluation) {
  TestCertificateAuthority ca("Evaluation CA");
  auto leaf = ca.issueIdentity({"api.test", "10.0.0.1"});
  std::vector<ns::Ref<Certificate>> chain{leaf->certificate(), ca.certificate()};
  SecTrustResultType result;

  Trust untrusted(chain, std::string("api.test"));
  ASSERT_EQ(untrusted.evaluate(&result), errSecSuccess);
  EXPECT_EQ(result, kSecTrustResultRecoverableTrustFailure);
  ns::Error error("", 0);
  EXPECT_FALSE(untrusted.evaluateWithError(&error));
  EXPECT_EQ(error.domain(), ns::NSOSStatusErrorDomain);
  EXPECT_EQ(error.code(), errSecNotTrusted);
  EXPECT_NE(error.localizedDescription().find("\u201capi.test\u201d"), std::string::npos)
      << error.description();

  Trust anchored(chain, std::string("api.test"));
  anchored.setAnchorCertificates({ca.certificate()}, true);
  ASSERT_EQ(anchored.evaluate(&result), errSecSuccess);
  EXPECT_EQ(result, kSecTrustResultUnspecified);
  EXPECT_TRUE(anchored.evaluateWithError(nullptr));
  // The chain may leave out the authority when it is an anchor.
  Trust leafOnly({leaf->certificate()}, std::string("10.0.0.1"));
  leafOnly.setAnchorCertificates({ca.certificate()});
  EXPECT_TRUE(leafOnly.evaluateWithError(&error)) << error.description();

  Trust wrongName(chain, std::string("other.test"));
  wrongName.setAnchorCertificates({ca.certificate()});
  EXPECT_FALSE(wrongName.evaluateWithError(&error));
  Trust wrongIp(chain, std::string("10.0.0.2"));
  wrongIp.setAnchorCertificates({ca.certificate()});
  EXPECT_FALSE(wrongIp.evaluateWithError(&error));
  // A name the verifier cannot take (an embedded NUL) must fail, not skip the name check.
  Trust hiddenName(chain, std::string("other.test\0api.test", 19));
  hiddenName.setAnchorCertificates({ca.certificate()});
  EXPECT_FALSE(hiddenName.evaluateWithError(&error));
  ASSERT_EQ(hiddenName.evaluate(&result), errSecSuccess);
  EXPECT_NE(result, kSecTrustResultUnspecified);
  // Nor does a name with a leading dot stand for every name below it.
  Trust below(chain, std::string(".test"));
  below.setAnchorCertificates({ca.certificate()});
  EXPECT_FALSE(below.evaluateWithError(&error));
  ASSERT_EQ(below.evaluate(&result), errSecSuccess);
  EXPECT_EQ(result, kSecTrustResultRecoverableTrustFailure);
  // A missing intermediate is skipped rather than followed.
  Trust withHole({leaf->certificate(), nullptr}, std::string("api.test"));
  withHole.setAnchorCertificates({ca.certificate()});
  EXPECT_TRUE(withHole.evaluateWithError(&error)) << error.description();
  Trust noName(chain, std::nullopt);
  noName.setAnchorCertificates({ca.certificate()});
  EXPECT_TRUE(noName.evaluateWithError(&error)) << error.description();

  Trust later(chain, std::string("api.test"));
  later.setAnchorCertificates({ca.certificate()});
  later.setVerifyDate(leaf->certificate()->notValidAfter() + 60);
  ASSERT_EQ(later.evaluate(&result), errSecSuccess);
  EXPECT_EQ(result, kSecTrustResultRecoverableTrustFailure);

  // A certificate that signs itself is not trusted because it is an anchor of another CA.
  auto self = TestCertificateAuthority::selfSignedIdentity({"api.test"});
  Trust selfSigned({self->certificate()}, std::string("api.test"));
  selfSigned.setAnchorCertificates({ca.certificate()});
  EXPECT_FALSE(selfSigned.evaluateWithError(&error));

  Trust empty({}, std::nullopt);
  EXPECT_EQ(empty.evaluate(&result), errSecParam);
  EXPECT_EQ(result, kSecTrustResultInvalid);

  // Process-wide anchors count for every evaluation that does not exclude them.
  const auto before = Trust::processAnchorCertificates();
  Trust::removeProcessAnchorCertificates();
  Trust::addProcessAnchorCertificate(ca.certificate());
  Trust now(chain, std::string("api.test"));
  EXPECT_TRUE(now.evaluateWithError(&error)) << error.description();
  EXPECT_FALSE(Trust::processAnchorCertificates().empty());
  Trust::removeProcessAnchorCertificates();
  EXPECT_FALSE(now.evaluateWithError(&error));
  for (const auto& anchor : before) Trust::addProcessAnchorCertificate(anchor);
}

}  // namespace
