// The smallest React page, to compare the pages' bundles and timings with.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

function Bare() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const toggle = () => setShown((v) => !v);
    window.addEventListener("bare-toggle", toggle);
    return () => window.removeEventListener("bare-toggle", toggle);
  }, []);
  return <div className="bare">{shown ? <div className="card">card</div> : null}</div>;
}

createRoot(document.getElementById("root")!).render(<Bare />);
