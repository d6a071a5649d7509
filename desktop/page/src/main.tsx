import { render } from "preact";
import { useEffect, useState } from "preact/hooks";

import { commands, type DaemonStatus, type ProfileConfiguration, type ProfileSummary } from "./bridge";
import countries from "./countries.json";
import { texts, type Language } from "./i18n";
import {
  apiFailureText,
  canConnect,
  canDisconnect,
  failureText,
  initialStage,
  pingClass,
  screenClass,
  StatusPoller,
  tunnelState,
  type Stage,
  type TunnelState,
} from "./state";
import "./style.css";

// The seven countries the page has flags for (the account-API stand-in serves the same list).
const FLAGS = new Set(countries.map((c) => c.code.toLowerCase()));

type Summary = ProfileSummary & { latencyMs?: number };

function Flag({ code }: { code: string }) {
  const lower = code.toLowerCase();
  return FLAGS.has(lower) ? (
    <img class="country-badge" src={`./flags/${lower}.svg`} alt={code} />
  ) : (
    <span class="country-badge country-badge--text">{code}</span>
  );
}

function TitleBar({ language }: { language: Language }) {
  const t = texts(language);
  const ignore = () => undefined;
  return (
    <header class="title-bar drag-region" onMouseDown={(e) => e.target === e.currentTarget && commands.windowStartDragging().catch(ignore)}>
      <span class="title-bar-label">OrvelVPN</span>
      <div class="title-bar-controls no-drag">
        <button class="title-bar-btn" title={t.minimise} onClick={() => commands.windowMinimize().catch(ignore)}>
          <span class="icon">remove</span>
        </button>
        <button class="title-bar-btn title-bar-btn--close" title={t.close} onClick={() => commands.windowClose().catch(ignore)}>
          <span class="icon">close</span>
        </button>
      </div>
    </header>
  );
}

function Failure({ text }: { text: string | null }) {
  return text ? <p class="badge-error" role="alert">{text}</p> : null;
}

function Notice({ text }: { text: string | null }) {
  return text ? <p class="badge-ok" role="status">{text}</p> : null;
}

function Activation({ language, onActivated }: { language: Language; onActivated: () => void }) {
  const t = texts(language);
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const activate = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const answer = await commands.api<{ deviceToken?: string }>("POST", "/activation", { activationKey: key.trim() });
      if (!answer.success || typeof answer.data?.deviceToken !== "string") {
        setFailure(apiFailureText(answer));
        return;
      }
      await commands.storeDeviceCredential(answer.data.deviceToken);
      onActivated();
    } catch (error) {
      setFailure(failureText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="activate-screen">
      <img class="activate-illustration" src="./illustrations/key-activation.png" alt="" />
      <h1 class="activate-title">{t.activateTitle}</h1>
      <p class="activate-hint">{t.activateHint}</p>
      <label class="key-label">
        {t.activateKey}
        <input class="key-input" value={key} onInput={(e) => setKey((e.target as HTMLInputElement).value)} spellcheck={false} />
      </label>
      <button class="activate-button" disabled={busy || key.trim() === ""} onClick={activate}>
        {busy ? <span class="spinner" /> : t.activateButton}
      </button>
      <Failure text={failure} />
    </section>
  );
}

function DnsDialog({ language, onClose }: { language: Language; onClose: () => void }) {
  const t = texts(language);
  return (
    <div class="modal-backdrop" onClick={onClose}>
      <div class="modal-card dns-dialog" onClick={(e) => e.stopPropagation()}>
        <h2 class="dns-title">{t.dnsTitle}</h2>
        <p class="dns-hint">{t.dnsHint}</p>
        <button class="modal-close" onClick={onClose}>{t.close}</button>
      </div>
    </div>
  );
}

function App() {
  const [language, setLanguage] = useState<Language>("fr");
  const [stage, setStage] = useState<Stage>("loading");
  const [status, setStatus] = useState<DaemonStatus>({ state: "disconnected", active_profile_id: "" });
  const [profiles, setProfiles] = useState<Summary[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [stealth, setStealth] = useState(false);
  const [autostart, setAutostart] = useState(false);
  const [dnsOpen, setDnsOpen] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const t = texts(language);
  const state: TunnelState = tunnelState(status.state);

  const attempt = async (action: () => Promise<unknown>) => {
    setFailure(null);
    setNotice(null);
    try {
      await action();
    } catch (error) {
      setFailure(failureText(error));
    }
  };

  useEffect(() => {
    attempt(async () => {
      setStage(initialStage(await commands.hasDeviceCredential()));
      setChosen(await commands.loadRemoteProfileId());
    });
  }, []);

  useEffect(() => {
    if (stage === "activation" || stage === "loading") return;
    const poller = new StatusPoller(async () => {
      try {
        setStatus(await commands.vpnStatus());
      } catch (error) {
        setFailure(failureText(error));
      }
    }, document);
    poller.start();
    return () => poller.stop();
  }, [stage]);

  useEffect(() => {
    if (stage !== "servers" && stage !== "dashboard") return;
    attempt(async () => {
      const answer = await commands.api<{ profiles?: Summary[] }>("GET", "/vpn/profiles");
      if (!answer.success) throw apiFailureText(answer);
      setProfiles(answer.data?.profiles ?? []);
    });
  }, [stage]);

  useEffect(() => {
    if (stage === "options") attempt(async () => setAutostart(await commands.autostartIsEnabled()));
  }, [stage]);

  const connect = () =>
    attempt(async () => {
      if (!chosen) throw t.noServer;
      const answer = await commands.api<ProfileConfiguration>("GET", `/vpn/profiles/${chosen}`);
      if (!answer.success) throw apiFailureText(answer);
      setNotice(failureText(await commands.vpnConnect(answer.data, stealth && answer.data.useStealth)));
      setStatus(await commands.vpnStatus());
    });
  const disconnect = () =>
    attempt(async () => {
      await commands.vpnDisconnect();
      setStatus(await commands.vpnStatus());
    });
  const choose = (id: string) =>
    attempt(async () => {
      await commands.storeRemoteProfileId(id);
      setChosen(id);
      setStage("dashboard");
    });
  const toggleAutostart = () =>
    attempt(async () => {
      await (autostart ? commands.autostartDisable() : commands.autostartEnable());
      setAutostart(await commands.autostartIsEnabled());
    });
  const logout = () =>
    attempt(async () => {
      // The account API forgets the credential first; the device's own copy goes whatever it answers.
      const revoked = await commands.api("DELETE", "/keys/device-token").catch((error) => failureText(error));
      await commands.clearDeviceCredential();
      if (chosen) await commands.clearRemoteProfileId(chosen);
      setChosen(null);
      setStage("activation");
      if (typeof revoked === "string") throw revoked;
      if (!revoked.success && revoked.status !== 401) throw apiFailureText(revoked);
    });

  // The profile the service reports as active: none once a lost tunnel has been noticed.
  const active = status.active_profile_id ? profiles.find((p) => p.id === status.active_profile_id) : undefined;
  const chosenProfile = profiles.find((p) => p.id === chosen);

  return (
    <>
      <TitleBar language={language} />
      <main class={`screen ${screenClass(stage)}`}>
        <button class="lang-toggle no-drag" onClick={() => setLanguage(language === "fr" ? "en" : "fr")}>
          {language === "fr" ? "EN" : "FR"}
        </button>
        {stage === "loading" && <div class="bounce-loader" aria-busy="true" />}
        {stage === "activation" && <Activation language={language} onActivated={() => setStage("dashboard")} />}
        {stage === "dashboard" && (
          <section class="dash-panel">
            <img
              class="dash-illustration"
              src={state === "connected" ? "./illustrations/dashboard_character_connected.png" : "./illustrations/dashboard_character_disconnected.png"}
              alt=""
            />
            <p class={`status-label status-${state}`}>{t[`state_${state}`]}</p>
            {active && (
              <p class="dash-profile">
                {t.activeProfile}: <Flag code={active.countryCode} /> {active.city}, {active.country}
              </p>
            )}
            <button class="dash-server" onClick={() => setStage("servers")}>
              {chosenProfile ? `${chosenProfile.city}, ${chosenProfile.country}` : t.chooseServer}
            </button>
            <label class="options-row">
              <span>{t.stealth}</span>
              <input type="checkbox" class="orvel-switch" checked={stealth} onChange={() => setStealth(!stealth)} />
            </label>
            {canDisconnect(state) && (
              <button class="dash-connect dash-connect--on" onClick={disconnect}>{t.disconnect}</button>
            )}
            {(canConnect(state) || !canDisconnect(state)) && (
              <button class="dash-connect" disabled={!canConnect(state)} onClick={connect}>{t.connect}</button>
            )}
            {state === "connected" && <Notice text={notice} />}
            <div class="dash-links">
              <button onClick={() => setDnsOpen(true)}>{t.dns}</button>
              <button onClick={() => setStage("options")}>{t.options}</button>
            </div>
          </section>
        )}
        {stage === "servers" && (
          <section class="server-list">
            <button class="server-back" onClick={() => setStage("dashboard")}>{t.back}</button>
            {profiles.map((p) => (
              <button key={p.id} class={`server-row${p.id === chosen ? " server-row--chosen" : ""}`} onClick={() => choose(p.id)}>
                <Flag code={p.countryCode} />
                <span class="server-name">{p.city}, {p.country}</span>
                {p.stealth && <span class="feature-label">{t.stealth}</span>}
                <span class={pingClass(p.latencyMs ?? null)}>{p.latencyMs != null ? `${p.latencyMs} ms` : "—"}</span>
              </button>
            ))}
          </section>
        )}
        {stage === "options" && (
          <section class="options-panel">
            <button class="server-back" onClick={() => setStage("dashboard")}>{t.back}</button>
            <label class="options-row toggle">
              <span>{t.startAtLogon}</span>
              <input type="checkbox" class="orvel-switch" checked={autostart} onChange={toggleAutostart} />
            </label>
            <button class="logout-button" onClick={logout}>{t.logout}</button>
          </section>
        )}
        <Failure text={failure} />
      </main>
      {dnsOpen && <DnsDialog language={language} onClose={() => setDnsOpen(false)} />}
    </>
  );
}

render(<App />, document.getElementById("root")!);
