import { useState } from "react";

// Until the settings are loaded the page shows only the loading block.
export default function App() {
  const [settings] = useState(null);

  if (!settings) {
    return <div className="app-loading">Lade...</div>;
  }
  return <div className="app" />;
}
