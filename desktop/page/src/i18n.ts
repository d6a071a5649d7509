// The page's texts, French by default, English on the language toggle.

export type Language = "fr" | "en";

const fr = {
  activateTitle: "Activer cet appareil",
  activateHint: "Saisissez la clé d'activation reçue avec votre abonnement.",
  activateKey: "Clé d'activation",
  activateButton: "Activer",
  connect: "Se connecter",
  disconnect: "Se déconnecter",
  state_disconnected: "Déconnecté",
  state_connecting: "Connexion…",
  state_connected: "Connecté",
  state_disconnecting: "Déconnexion…",
  state_error: "Erreur",
  server: "Serveur",
  chooseServer: "Choisir un serveur",
  noServer: "Aucun serveur choisi",
  stealth: "Mode furtif",
  stealthHint: "Fait passer le tunnel par un relais WebSocket.",
  dns: "DNS",
  dnsTitle: "Serveurs DNS",
  dnsHint: "Les serveurs DNS viennent de votre profil et sont appliqués par le tunnel.",
  close: "Fermer",
  options: "Options",
  startAtLogon: "Lancer à l'ouverture de session",
  logout: "Se déconnecter de l'appareil",
  back: "Retour",
  activeProfile: "Profil actif",
  minimise: "Réduire",
};

const en: typeof fr = {
  activateTitle: "Activate this device",
  activateHint: "Enter the activation key that came with your subscription.",
  activateKey: "Activation key",
  activateButton: "Activate",
  connect: "Connect",
  disconnect: "Disconnect",
  state_disconnected: "Disconnected",
  state_connecting: "Connecting…",
  state_connected: "Connected",
  state_disconnecting: "Disconnecting…",
  state_error: "Error",
  server: "Server",
  chooseServer: "Choose a server",
  noServer: "No server chosen",
  stealth: "Stealth mode",
  stealthHint: "Carries the tunnel through a WebSocket relay.",
  dns: "DNS",
  dnsTitle: "DNS servers",
  dnsHint: "DNS servers come from your profile and are applied by the tunnel.",
  close: "Close",
  options: "Options",
  startAtLogon: "Start at logon",
  logout: "Log this device out",
  back: "Back",
  activeProfile: "Active profile",
  minimise: "Minimise",
};

export type TextKey = keyof typeof fr;

export function texts(language: Language): typeof fr {
  return language === "en" ? en : fr;
}
