#include <gtest/gtest.h>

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
