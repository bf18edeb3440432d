// Signing a job file in place in each signature format, beside the floor of
// any signer of the whole file: one SHA-256 pass over the file's bytes (read
// as the signer reads them) plus one RSA-2048 signature of a digest. The
// goal: the detached formats within 1.2 times the floor.
//
// A timestamp adds a round trip to a server; BM_Timestamp times that alone,
// against the server VARDEO_BENCH_TSA names (skipped when unset).
//
// Everything lives in a private temporary directory (VARDEO_HOME, TMPDIR):
// a fresh store with one RSA-2048 certificate, and job files of 1 MB and
// 50 MB from the printer plug-in's layout.
#include "pdfsign/CSignPDF.h"
#include "platform/crypto/CTimestampClient.h"
#include "platform/crypto/CertificateStore.h"
#include "tests/pdfsign/JobPdf.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Setup {
    std::string dir;
    std::map<long, std::string> jobs; // by size in MB
    EVP_PKEY* key = nullptr;

    Setup() {
        char tmpl[] = "/tmp/vardeo-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("VARDEO_HOME", (dir + "/home").c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("VARDEO_NSS_DB", "", 1);
        ::setenv("VARDEO_PKCS11_MODULES", "", 1);
        std::string id, why;
        vardeo::CertificateStore::CreateSelfSigned("Bench Signer", 30, id, why);
        key = EVP_RSA_gen(2048);
        for (long mb : {1L, 50L}) {
            jobs[mb] = dir + "/job" + std::to_string(mb) + ".pdf";
            jobpdf::WriteJobPdf(jobs[mb], jobpdf::LayoutForSize(mb * 1024 * 1024));
        }
    }
    ~Setup() {
        EVP_PKEY_free(key);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

void Floor(benchmark::State& state) {
    Setup& s = TheSetup();
    const std::string& job = s.jobs[state.range(0)];
    std::vector<char> buffer(CSignPDF::kHashBlockBytes);
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        std::FILE* f = std::fopen(job.c_str(), "rb");
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
            EVP_DigestUpdate(ctx, buffer.data(), n);
        std::fclose(f);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, digest, &len);
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(s.key, nullptr);
        EVP_PKEY_sign_init(pctx);
        EVP_PKEY_CTX_set_signature_md(pctx, EVP_sha256());
        unsigned char sig[512];
        std::size_t sigLen = sizeof sig;
        EVP_PKEY_sign(pctx, sig, &sigLen, digest, len);
        EVP_PKEY_CTX_free(pctx);
        benchmark::DoNotOptimize(sig);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(job)));
}

void Sign(benchmark::State& state, CSignPDF::Format format) {
    Setup& s = TheSetup();
    const std::string& job = s.jobs[state.range(0)];
    const std::string work = s.dir + "/work.pdf";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(job, work, fs::copy_options::overwrite_existing);
        // The signer syncs the file when it closes it; the copy's own bytes
        // are not its work.
        const int fd = ::open(work.c_str(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
        state.ResumeTiming();
        CSignPDF signer;
        std::vector<std::string> names;
        signer.EnumCertificates(names);
        signer.SetFormat(format);
        signer.SignFile(0, work.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(job)));
}

void Timestamp(benchmark::State& state) {
    const char* url = std::getenv("VARDEO_BENCH_TSA");
    if (!url || !*url) {
        state.SkipWithError("VARDEO_BENCH_TSA names no timestamp server");
        return;
    }
    const unsigned char signature[256] = {1, 2, 3};
    for (auto _ : state) {
        std::vector<unsigned char> token;
        std::string why;
        if (!CTimestampClient::Stamp(url, EVP_sha256(), signature, sizeof signature, token, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
}

} // namespace

BENCHMARK(Floor)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sign, adbe_pkcs7_sha1, CSignPDF::Format::Pkcs7Sha1)
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sign, adbe_pkcs7_detached, CSignPDF::Format::Pkcs7Detached)
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sign, ETSI_CAdES_detached, CSignPDF::Format::CadesDetached)
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Timestamp)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
