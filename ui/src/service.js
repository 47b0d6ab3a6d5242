// The clip-sharing service this build talks to. Its address is a build setting, so the default of
// `apiBaseUrl`, the token page and the operator's domain shown to the user never disagree with the
// address the HTTP scope allows.
/* global __REELKEEPER_SERVICE_URL__ */
export const serviceUrl = __REELKEEPER_SERVICE_URL__;

// The operator's domain as users know it: the host, with its port when it has one.
export const operatorDomain = new URL(serviceUrl).host;

export const tokenPageUrl = `${serviceUrl}/account/clip-token`;

// The link text: the token page's address without its scheme.
export const tokenPageText = tokenPageUrl.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');

export const tokenHint =
  `Bitte zuerst den App-Token in den Einstellungen eintragen (${operatorDomain} -> Profil -> App-Token).`;
