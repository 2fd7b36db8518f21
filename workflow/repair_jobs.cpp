#include "workflow/repair_jobs.h"

#include "extract/decompress_progress.h"
#include "extract/extract7z.h"
#include "workflow/archive_extraction.h"

namespace workflow {
namespace {

class EngineRepairJobs final : public RepairJobs {
public:
    CheckResult Verify(const std::string& installFolder, const InstallManifest& manifest,
                       std::atomic<std::uint64_t>* bytesDone) override {
        return CheckInstall(installFolder, manifest, bytesDone);
    }

    ArchiveDone FetchDamagedArchive(InstallJobs& jobs, const DownloadRequest& request,
                                    const std::set<std::string>&) override {
        DownloadRequest whole = request;
        whole.decodeAhead = false;  // only a few entries are extracted again
        return jobs.FetchArchive(whole);
    }

    ExtractDone ExtractEntries(const std::string& installFolder, const std::string& archivePath,
                               std::shared_ptr<extract::DecodeAhead>, const std::set<std::string>& entries,
                               platform::WindowHandle progress) override {
        extract::CDeCompressProgress receiver;
        receiver.Bind(progress);
        extract::ExtractFailure failure;
        ExtractDone done;
        done.code =
            extract::Extract7zEntries(installFolder.c_str(), archivePath.c_str(), &receiver, &entries, &failure);
        done.outcome = ToExtractOutcome(done.code);
        if (done.outcome != ExtractOutcome::kExtracted) {
            done.verdict = JudgeExtraction(failure);
            done.failureText = ExtractionFailureText(failure);
        }
        return done;
    }
};

}  // namespace

std::unique_ptr<RepairJobs> MakeEngineRepairJobs() {
    return std::make_unique<EngineRepairJobs>();
}

}  // namespace workflow
