import { useEffect, useRef } from 'react';

// Runs `start` once per page, also under the double mount of development builds.
export function useStartup(start) {
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    start();
  }, [start]);
}
