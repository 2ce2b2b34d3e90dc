// The music page's 3D visualiser: four scenes built once (sphere, dust, vinyl, waves), of which
// only the selected one is visible and updated; vertices move in place in the existing buffers.
import * as THREE from 'three';
import type { VisualMode } from '../core/storage';
import { createSignal, stepSignal, type Signal } from './signal';

const ACCENT = 0xff0033;

/** Whether the engine can draw with WebGL at all (it cannot on GPU-less machines without a flag). */
export function webglAvailable(): boolean {
  try {
    const canvas = document.createElement('canvas');
    return !!(canvas.getContext('webgl2') || canvas.getContext('webgl'));
  } catch {
    return false;
  }
}

interface Scene {
  group: THREE.Group;
  update(signal: Signal, t: number, dt: number): void;
}

function sphereScene(): Scene {
  const group = new THREE.Group();
  const geometry = new THREE.IcosahedronGeometry(1.4, 5);
  const positions = geometry.attributes.position as THREE.BufferAttribute;
  const base = Float32Array.from(positions.array as Float32Array);
  const material = new THREE.MeshBasicMaterial({ color: ACCENT, wireframe: true, transparent: true, opacity: 0.6 });
  const mesh = new THREE.Mesh(geometry, material);
  const shell = new THREE.Mesh(
    new THREE.SphereGeometry(1.55, 32, 24),
    new THREE.MeshBasicMaterial({ color: ACCENT, side: THREE.BackSide, transparent: true, opacity: 0.06 }),
  );
  group.add(mesh, shell);
  return {
    group,
    update(signal, t) {
      const swell = 0.18 + 0.6 * signal.bass + 0.15 * signal.high;
      const array = positions.array as Float32Array;
      for (let i = 0; i < array.length; i += 3) {
        const x = base[i] / 1.4;
        const y = base[i + 1] / 1.4;
        const z = base[i + 2] / 1.4;
        const wave = Math.sin(x * 3 + t * 1.7) * Math.sin(y * 4 + t * 1.3) * Math.sin(z * 3 - t);
        const k = 1 + wave * swell * 0.5;
        array[i] = base[i] * k;
        array[i + 1] = base[i + 1] * k;
        array[i + 2] = base[i + 2] * k;
      }
      positions.needsUpdate = true;
      group.rotation.y = t * 0.25;
      group.rotation.x = Math.sin(t * 0.5) * 0.2;
      material.opacity = 0.35 + 0.6 * signal.level;
      group.scale.setScalar(1 + 0.12 * signal.bass);
    },
  };
}

const PARTICLES = 2000;

function particlesScene(): Scene {
  const group = new THREE.Group();
  const radius = new Float32Array(PARTICLES);
  const speed = new Float32Array(PARTICLES);
  const tilt = new Float32Array(PARTICLES);
  const phase = new Float32Array(PARTICLES);
  for (let i = 0; i < PARTICLES; i++) {
    radius[i] = 0.6 + Math.random() * 1.6;
    speed[i] = (0.15 + Math.random() * 0.5) * (Math.random() < 0.5 ? -1 : 1);
    tilt[i] = (Math.random() - 0.5) * Math.PI;
    phase[i] = Math.random() * Math.PI * 2;
  }
  const geometry = new THREE.BufferGeometry();
  const positions = new THREE.BufferAttribute(new Float32Array(PARTICLES * 3), 3);
  geometry.setAttribute('position', positions);
  const material = new THREE.PointsMaterial({ color: ACCENT, size: 0.03, transparent: true, opacity: 0.85, blending: THREE.AdditiveBlending, depthWrite: false });
  const core = new THREE.Mesh(new THREE.SphereGeometry(0.3, 24, 16), new THREE.MeshBasicMaterial({ color: ACCENT }));
  group.add(new THREE.Points(geometry, material), core);
  return {
    group,
    update(signal, t) {
      const array = positions.array as Float32Array;
      const grow = 1 + 0.6 * signal.level;
      for (let i = 0; i < PARTICLES; i++) {
        const angle = phase[i] + t * speed[i];
        const r = radius[i] * grow;
        const x = Math.cos(angle) * r;
        const y = Math.sin(angle) * r;
        array[i * 3] = x;
        array[i * 3 + 1] = y * Math.cos(tilt[i]);
        array[i * 3 + 2] = y * Math.sin(tilt[i]);
      }
      positions.needsUpdate = true;
      material.size = 0.02 + 0.05 * signal.high;
      core.scale.setScalar(1 + 0.8 * signal.bass);
      group.rotation.y = t * 0.05;
    },
  };
}

function vinylScene(): Scene {
  const group = new THREE.Group();
  const disc = new THREE.Group();
  disc.add(new THREE.Mesh(new THREE.CircleGeometry(1.6, 96), new THREE.MeshBasicMaterial({ color: 0x0b0b0b })));
  const grooveMaterial = new THREE.LineBasicMaterial({ color: 0x2a2a2a });
  for (let g = 0; g < 18; g++) {
    const r = 0.65 + (g / 17) * 0.88;
    const points: THREE.Vector3[] = [];
    for (let s = 0; s < 96; s++) {
      const a = (s / 96) * Math.PI * 2;
      points.push(new THREE.Vector3(Math.cos(a) * r, Math.sin(a) * r, 0.001));
    }
    disc.add(new THREE.LineLoop(new THREE.BufferGeometry().setFromPoints(points), grooveMaterial));
  }
  disc.add(new THREE.Mesh(new THREE.CircleGeometry(0.55, 48), new THREE.MeshBasicMaterial({ color: ACCENT })));
  disc.add(new THREE.Mesh(new THREE.RingGeometry(1.58, 1.64, 96), new THREE.MeshBasicMaterial({ color: ACCENT, transparent: true, opacity: 0.5 })));
  // A notch on the label shows the spin.
  const notch = new THREE.Mesh(new THREE.CircleGeometry(0.06, 12), new THREE.MeshBasicMaterial({ color: 0x0b0b0b }));
  notch.position.set(0.35, 0, 0.002);
  disc.add(notch);
  group.add(disc);
  group.rotation.x = -0.35;
  return {
    group,
    update(signal, _t, dt) {
      disc.rotation.z -= (0.6 + 0.7 * signal.level) * dt;
    },
  };
}

const RING_POINTS = 256;

function wavesScene(): Scene {
  const group = new THREE.Group();
  const rings: { positions: THREE.BufferAttribute; base: number; k: number }[] = [];
  for (let k = 0; k < 5; k++) {
    const geometry = new THREE.BufferGeometry();
    const positions = new THREE.BufferAttribute(new Float32Array(RING_POINTS * 3), 3);
    geometry.setAttribute('position', positions);
    const material = new THREE.LineBasicMaterial({ color: ACCENT, transparent: true, opacity: 1 - k * 0.15 });
    group.add(new THREE.LineLoop(geometry, material));
    rings.push({ positions, base: 0.5 + 0.35 * k, k });
  }
  const dot = new THREE.Mesh(new THREE.CircleGeometry(0.08, 24), new THREE.MeshBasicMaterial({ color: ACCENT }));
  group.add(dot);
  return {
    group,
    update(signal, t) {
      for (const ring of rings) {
        const array = ring.positions.array as Float32Array;
        const band = signal.bands[Math.min(15, ring.k * 3)];
        for (let s = 0; s < RING_POINTS; s++) {
          const a = (s / RING_POINTS) * Math.PI * 2;
          const ripple = 0.06 * Math.sin(6 * a + t * 2 + ring.k) + 0.035 * Math.sin(11 * a - t * 3 + ring.k * 0.7);
          const r = ring.base + ripple * (0.4 + band * 2) + signal.bass * 0.12;
          array[s * 3] = Math.cos(a) * r;
          array[s * 3 + 1] = Math.sin(a) * r;
          array[s * 3 + 2] = 0;
        }
        ring.positions.needsUpdate = true;
      }
      dot.scale.setScalar(1 + 3 * signal.bass);
    },
  };
}

export interface Visualiser {
  setMode(mode: VisualMode): void;
  dispose(): void;
}

/** Starts drawing into a transparent canvas that fills the container; `playing` is read every frame. */
export function createVisualiser(container: HTMLElement, playing: () => boolean, initialMode: VisualMode): Visualiser {
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.setClearColor(0x000000, 0);
  renderer.domElement.className = 'mp-visualiser-canvas';
  container.appendChild(renderer.domElement);
  const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 100);
  camera.position.z = 5;
  const scene = new THREE.Scene();
  const scenes: Record<VisualMode, Scene> = { sphere: sphereScene(), particles: particlesScene(), vinyl: vinylScene(), waves: wavesScene() };
  for (const s of Object.values(scenes)) scene.add(s.group);
  let mode = initialMode;
  const showMode = () => {
    for (const [name, s] of Object.entries(scenes)) s.group.visible = name === mode;
  };
  showMode();

  const resize = () => {
    const width = Math.max(1, container.clientWidth);
    const height = Math.max(1, container.clientHeight);
    renderer.setSize(width, height, false);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
  };
  resize();
  const observer = new ResizeObserver(resize);
  observer.observe(container);

  const signal = createSignal();
  const started = performance.now();
  let last = started;
  let frame = requestAnimationFrame(function draw(now: number) {
    const dt = Math.min(0.05, Math.max(0, (now - last) / 1000));
    last = now;
    const t = (now - started) / 1000;
    stepSignal(signal, dt, t, playing());
    scenes[mode].update(signal, t, dt);
    renderer.render(scene, camera);
    frame = requestAnimationFrame(draw);
  });

  return {
    setMode(next) {
      mode = next;
      showMode();
    },
    dispose() {
      cancelAnimationFrame(frame);
      observer.disconnect();
      scene.traverse((object) => {
        const drawable = object as THREE.Mesh;
        drawable.geometry?.dispose();
        const material = drawable.material as THREE.Material | THREE.Material[] | undefined;
        if (Array.isArray(material)) material.forEach((m) => m.dispose());
        else material?.dispose();
      });
      renderer.dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
    },
  };
}
