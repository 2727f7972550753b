// COPY: the page's words, read from the generated COPY_TEXT by group.
//
//   COPY.status.rows.report          // the text of statusRowsReport
//   COPY.reports.band(12, 40)        // "12 reports · 40 fights from this PC"
//   COPY.fill('Hi {who}', {who: 'A'})
//
// Built once when the script loads. Every key is resolved then, so a key
// missing from the table fails the load instead of showing "undefined";
// COPY.keys lists the keys read, for the tests.
'use strict';

const COPY = (function build(TEXT) {
  const read = new Set();

  function k(key) {
    if (!Object.prototype.hasOwnProperty.call(TEXT, key)) {
      throw new Error('copy: no key ' + key);
    }
    read.add(key);
    return TEXT[key];
  }

  // Replaces each {name} whose name is a key of values; other markers stay.
  function fill(text, values) {
    return String(text).replace(/\{([A-Za-z][A-Za-z0-9]*)\}/g, (m, name) =>
      values && Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : m);
  }

  // A plural form's text for n, filled with n under the form's count name.
  function count(form, n) {
    return fill(n === 1 ? form.one : form.other, { [form.count]: n });
  }

  // Texts of every key starting with prefix, under the rest of the key in
  // lower camel case (installSetupTitleUpgrade -> titleUpgrade).
  function group(prefix) {
    const out = {};
    for (const key of Object.keys(TEXT)) {
      if (key.startsWith(prefix) && key.length > prefix.length) {
        const rest = key.slice(prefix.length);
        out[rest[0].toLowerCase() + rest.slice(1)] = k(key);
      }
    }
    return out;
  }

  const joint = k('joint');
  const fights = k('countFights');
  const reports = k('countReports');
  const characters = k('countCharacters');
  const tpl = {
    version: k('footerVersion'),
    figOne: k('statusFigFightsOne'),
    figOther: k('statusFigFightsOther'),
    heldFight: k('statusHeldFight'),
    heldRaw: k('statusHeldRawLog'),
    heldTimes: k('statusHeldTimes'),
    held: k('statusHeld'),
    logWritten: k('statusLogWritten'),
    uploading: k('statusUploadingFights'),
    lastSync: k('statusLastSyncSent'),
    credited: k('statusCreditCredited'),
    checked: k('statusChecked'),
    signedOut: k('deviceSignedOutBar'),
    signedOutAs: k('deviceSignedOutBarAs'),
    countdown: k('deviceCountdown'),
    connected: k('deviceConnected'),
    connectedAs: k('deviceConnectedAs'),
    uploaded: k('deviceUploadedValue'),
    band: k('reportsBand'),
    autoNow: k('settingsCharacterAutoNow'),
    leftOut: k('settingsCharactersLeftOut'),
    savedVisibility: k('settingsSavedVisibility'),
  };
  const four = (prefix) => ({
    public: k(prefix + 'Public'),
    unlisted: k(prefix + 'Unlisted'),
    private: k(prefix + 'Private'),
    guild: k(prefix + 'Guild'),
  });
  const pages = (prefix) => ({
    status: k(prefix + 'Status'),
    reports: k(prefix + 'Reports'),
    device: k(prefix + 'Device'),
    settings: k(prefix + 'Settings'),
  });

  const copy = {
    title: k('title'),
    localDown: k('localDown'),
    trayNotice: k('trayNotice'),
    dismiss: k('dismiss'),
    checking: k('checking'),
    chip: {
      notConnected: k('deviceNotConnected'),
      idle: k('chipIdle'),
      down: k('chipDown'),
    },
    nav: pages('nav'),
    pages: pages('pages'),
    footer: {
      product: k('footerProduct'),
      version: (v) => fill(tpl.version, { version: v }),
      site: k('footerSite'),
      updateReady: k('footerUpdateReady'),
      justUpdated: k('footerJustUpdated'),
      joint,
    },
    status: {
      reportLogging: k('statusReportLogging'),
      figFights: (n) => (n === 1 ? tpl.figOne : tpl.figOther),
      held: (h) => fill(tpl.held, {
        what: h && h.fight ? fill(tpl.heldFight, { fight: h.fight }) : tpl.heldRaw,
        times: count(tpl.heldTimes, (h && h.attempts) || 0),
      }),
      logWritten: (ago) => fill(tpl.logWritten, { ago }),
      upToDate: k('versionUpToDate'),
      unavailableTitle: k('statusUnavailableTitle'),
      unavailableSub: k('statusUnavailableSub'),
      lastKnown: k('statusLastKnown'),
      noFightsYet: k('statusNoFightsYet'),
      noFightsHelp: k('statusNoFightsHelp'),
      uploadingFights: (n) => fill(tpl.uploading, { fights: count(fights, n) }),
      inProgress: k('statusInProgress'),
      rows: {
        report: k('statusRowsReport'),
        fights: k('statusRowsFights'),
        queued: k('statusRowsQueued'),
        addon: k('statusRowsAddon'),
        lastSync: k('statusRowsLastSync'),
      },
      lastSyncSent: (n, ago) => fill(tpl.lastSync, { characters: count(characters, n), ago }),
      credit: {
        credited: (name) => fill(tpl.credited, { name }),
        notYet: k('statusCreditNotYet'),
        noName: k('statusCreditNoName'),
        notYetHelp: k('statusCreditNotYetHelp'),
        separator: joint,
      },
      checkNow: k('statusCheckNow'),
      checking: k('statusChecking'),
      checked: (when) => fill(tpl.checked, { when }),
      installingAddon: k('statusInstallingAddon'),
      noReport: k('statusNoReport'),
      starting: k('statusStarting'),
      folders: k('statusFolders'),
      noFolders: k('statusNoFolders'),
      noInstall: k('statusNoInstall'),
      noInstallLink: k('statusNoInstallLink'),
      watching: k('statusWatching'),
      lastPlayed: k('statusLastPlayed'),
      notPlayed: k('statusNotPlayed'),
      watchingTitle: k('statusWatchingTitle'),
      advancedOffWatched: k('statusAdvancedOffWatched'),
      advancedOff: k('statusAdvancedOff'),
      advancedOn: k('statusAdvancedOn'),
      advancedUnknown: k('statusAdvancedUnknown'),
      folderUnusable: k('statusFolderUnusable'),
    },
    reports: {
      all: k('reportsOnSite'),
      emptyTitle: k('reportsEmptyTitle'),
      emptyBody: k('reportsEmptyBody'),
      unpairedTitle: k('reportsUnpairedTitle'),
      unpairedButton: k('signIn'),
      unnamed: k('reportsUnnamed'),
      inProgress: k('reportsInProgress'),
      notOnSite: k('reportsNotOnSite'),
      notOnSiteWhen: k('reportsNotOnSiteWhen'),
      fights: (n) => count(fights, n),
      band: (r, f) => fill(tpl.band, { reports: count(reports, r), fights: count(fights, f) }),
      copyLink: k('copyLink'),
      copied: k('copied'),
      today: k('reportsToday'),
      yesterday: k('reportsYesterday'),
    },
    device: {
      notConnected: k('deviceNotConnected'),
      signedOutBar: (who) => (who ? fill(tpl.signedOutAs, { who }) : tpl.signedOut),
      intro: k('deviceIntro'),
      signIn: k('signIn'),
      signInNote: k('deviceSignInNote'),
      fallbackToggle: k('deviceFallbackToggle'),
      fallbackLabel: k('deviceFallbackLabel'),
      fallbackPlaceholder: k('deviceFallbackPlaceholder'),
      fallbackHelp: k('deviceFallbackHelp'),
      fallbackButton: k('deviceFallbackButton'),
      fallbackBusy: k('deviceFallbackBusy'),
      tryAgain: k('deviceTryAgain'),
      starting: k('deviceStarting'),
      waiting: k('deviceWaiting'),
      checkCode: k('deviceCheckCode'),
      opened: k('deviceOpened'),
      countdown: (m, s) => fill(tpl.countdown, { m, s: (s < 10 ? '0' : '') + s }),
      reopen: k('deviceReopen'),
      cancel: k('deviceCancel'),
      trouble: k('deviceTrouble'),
      blocked: k('deviceBlocked'),
      copyLink: k('copyLink'),
      copied: k('copied'),
      linkLabel: k('deviceLinkLabel'),
      connectedAs: (who) => (who ? fill(tpl.connectedAs, { who }) : tpl.connected),
      flash: k('deviceFlash'),
      savedIn: k('deviceSavedIn'),
      engine: k('deviceEngine'),
      uploaded: k('deviceUploaded'),
      uploadedValue: (r, f) => fill(tpl.uploaded, { reports: count(reports, r), fights: count(fights, f) }),
      addonSeen: k('deviceAddonSeen'),
      joint,
      openReports: k('reportsOpen'),
      forget: k('deviceForget'),
      forgetTitle: k('deviceForgetTitle'),
      forgetBody: k('deviceForgetBody'),
      forgetYes: k('deviceForgetYes'),
      forgetNo: k('deviceForgetNo'),
      forgottenRemoved: k('deviceForgottenRemoved'),
      forgottenLocal: k('deviceForgottenLocal'),
      forgottenLink: k('deviceForgottenLink'),
      forgottenLocalEnd: k('deviceForgottenLocalEnd'),
      forgetting: k('deviceForgetting'),
      emptyCode: k('failureEmptyCode'),
    },
    settings: {
      visibility: k('settingsVisibility'),
      visibilityOptions: four('settingsVisibilityOptions'),
      visibilityHelp: four('settingsVisibilityHelp'),
      visibilitySaved: four('settingsVisibilitySaved'),
      folders: k('settingsFolders'),
      foundAutomatically: k('settingsFoundAutomatically'),
      folderUnusable: k('statusFolderUnusable'),
      remove: k('settingsRemove'),
      removing: k('settingsRemoving'),
      addFolder: k('settingsAddFolder'),
      adding: k('settingsAdding'),
      folderAdded: k('settingsFolderAdded'),
      folderAddedPending: k('settingsFolderAddedPending'),
      folderRemoved: k('settingsFolderRemoved'),
      noFolders: k('settingsNoFolders'),
      character: k('settingsCharacter'),
      characterAuto: k('settingsCharacterAuto'),
      characterAutoNow: (name) => fill(tpl.autoNow, { name }),
      charactersLeftOut: (n) => fill(tpl.leftOut, { characters: count(characters, n) }),
      characterHelp: k('settingsCharacterHelp'),
      keepAddon: k('settingsKeepAddon'),
      keepAddonHelp: k('settingsKeepAddonHelp'),
      savedKeep: { on: k('settingsSavedKeepOn'), off: k('settingsSavedKeepOff') },
      save: k('settingsSave'),
      noChanges: k('settingsNoChanges'),
      unsaved: k('settingsUnsaved'),
      saving: k('settingsSaving'),
      saved: k('settingsSaved'),
      savedVisibility: (words) => fill(tpl.savedVisibility, { words }),
      rulesets: {
        normal: k('settingsRulesetsNormal'),
        pvp: k('settingsRulesetsPvp'),
        rp: k('settingsRulesetsRp'),
        hardcore: k('settingsRulesetsHardcore'),
      },
    },
    install: {
      move: group('installMove'),
      setup: group('installSetup'),
      uninstall: group('installUninstall'),
      steps: group('installSteps'),
    },
    fill,
    count,
  };
  copy.keys = Array.from(read);

  (function freeze(o) {
    Object.freeze(o);
    for (const v of Object.values(o)) {
      if (v && typeof v === 'object' && !Object.isFrozen(v)) freeze(v);
    }
  })(copy);
  return copy;
})(typeof COPY_TEXT !== 'undefined' ? COPY_TEXT : require('./copy_gen.js'));

if (typeof module !== 'undefined' && module.exports) {
  module.exports = COPY;
}
