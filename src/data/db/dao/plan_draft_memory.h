// What this device remembers of its own planner draft, per account: the id of
// the dive_plans row it wrote or restored, and the saved plan that draft came
// from. The synced table cannot say which unnamed row is whose (every device
// of an account writes one and replication brings the others'), so the
// answer is kept on the device only, beside the table and never in it.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kb {
class PreferencesStore;
}

namespace kb::db {

/// The saved plan a draft was loaded from or saved as: its id, its name then,
/// and the plan as it was then stored, in the stored text forms (what an
/// overwrite compares the diver's plan with).
struct RememberedOrigin {
    std::string savedPlanId;
    std::string savedPlanName;
    std::string mode;
    std::string gasesJson;
    std::string segmentsJson;
    std::string bailoutJson;
    std::optional<std::string> settingsJson;
    std::optional<std::string> notes;

    bool operator==(const RememberedOrigin&) const = default;
};

/// One account's draft on this device.
struct RememberedDraft {
    /// The draft row; none when this device has no draft now (after "New
    /// plan" or "Save as"), which is not the same as remembering nothing.
    std::optional<std::string> draftId;
    std::optional<RememberedOrigin> origin;

    bool operator==(const RememberedDraft&) const = default;
};

/// Keyed by the owner id ("" while signed out), so another account on this
/// device never takes this one's draft.
class PlanDraftMemory {
public:
    virtual ~PlanDraftMemory() = default;
    /// None when this device never remembered a draft for that owner.
    [[nodiscard]] virtual std::optional<RememberedDraft> recall(const std::string& owner) const = 0;
    virtual void remember(const std::string& owner, const RememberedDraft& draft) = 0;
    /// True when this device may take the owner's newest draft row as its
    /// own although it remembers none: only when the memory itself shows that
    /// a release that kept no memory ran here before, and only for the first
    /// owner asked about.
    [[nodiscard]] virtual bool mayAdoptOlderDraft(const std::string& owner);
};

/// For the life of the object only (tests, and a plan store made without a
/// place to keep it).
class TransientPlanDraftMemory : public PlanDraftMemory {
public:
    [[nodiscard]] std::optional<RememberedDraft> recall(const std::string& owner) const override;
    void remember(const std::string& owner, const RememberedDraft& draft) override;

private:
    std::map<std::string, RememberedDraft, std::less<>> m_drafts;
};

/// In the key-value preferences of the data folder, under one key holding a
/// JSON object from owner to draft. A value that does not read (hand-edited,
/// another type) counts as remembering nothing for every owner.
///
/// Releases that kept no memory took the owner's newest draft row as theirs.
/// Their preferences file holds settings but neither of this memory's keys;
/// only such a file lets the device adopt a draft it never wrote (once, for
/// the owner of the first draft call). A missing, empty or unreadable file
/// (a new or reinstalled device, a damaged file) adopts nothing: the device
/// starts a draft of its own. The version key is written as soon as the
/// memory is made, so the next start no longer reads as an upgrade.
class PreferencesPlanDraftMemory : public PlanDraftMemory {
public:
    static constexpr const char* kPreferenceKey = "plan_draft_rows";
    static constexpr const char* kVersionKey = "plan_draft_memory_version";
    static constexpr int kVersion = 1;

    /// `preferences` must outlive the memory.
    explicit PreferencesPlanDraftMemory(PreferencesStore& preferences);

    [[nodiscard]] std::optional<RememberedDraft> recall(const std::string& owner) const override;
    /// A failed write of the preferences file is logged, not thrown: the
    /// value holds for this run, and the draft it names is written anyway.
    void remember(const std::string& owner, const RememberedDraft& draft) override;
    [[nodiscard]] bool mayAdoptOlderDraft(const std::string& owner) override;

private:
    PreferencesStore& m_preferences;
    /// The file was written by a release that kept no memory.
    bool m_upgrading = false;
    /// The owner the upgrade adopts for, once asked.
    std::optional<std::string> m_upgradeOwner;
};

} // namespace kb::db
